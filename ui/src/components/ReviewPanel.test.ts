import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { invoke } from '../native/bridge'
import { flattenImage, type FlatImage } from '../intake/flatten'
import { storePng } from '../png/store'
import { deferred, imageFile, mountApp, settle, unmountAll, type Deferred } from '../testSupport'

vi.mock('../native/bridge', () => ({ invoke: vi.fn() }))
vi.mock('../intake/flatten', async () => {
  const { storePng } = await import('../png/store')
  return { flattenImage: vi.fn(), holdPng: vi.fn(async (png: Uint8Array) => storePng(png)) }
})

const invokeMock = invoke as Mock
const flatten = flattenImage as Mock<(file: Blob) => Promise<FlatImage>>

const REGIONS = [
  { x: 40, y: 10, width: 30, height: 12, pixels: 200, kind: 'removed' },
  { x: 5, y: 300, width: 600, height: 20, pixels: 900, kind: 'added' },
  { x: 700, y: 800, width: 1, height: 1, pixels: 1, kind: 'changed' },
]
const FOUND = { changedPixels: 1101, regions: REGIONS, counts: { removed: 1, added: 1, changed: 1 }, pairKey: 'ab12' }
const KEY = 'a'.repeat(64)
const INPUTS = { base: { sha256: 'b'.repeat(64), width: 1000, height: 1000 }, compare: { sha256: 'c'.repeat(64), width: 1000, height: 1000 } }
const NEWER = '复核记录来自较新版本的 Ornivo，无法读取；本次复核不会保存'

// What the fake host answers, per command; each test sets what it needs.
let host: {
  found: unknown
  saved: unknown
  notice?: string
  saveGate?: Deferred<null>
  openGate?: Deferred<void>
  report?: () => Promise<unknown>
}
const calls = (command: string) => invokeMock.mock.calls.filter(([name]) => name === command).map(([, args]) => args)
const saves = () => calls('save_review').map((args) => ({ key: args.reviewKey, record: JSON.parse(args.review) }))

const mounted: VueWrapper[] = []
async function setup() {
  const m = mountApp({ width: 1000, height: 700 })
  mounted.push(m.wrapper)
  flatten.mockResolvedValueOnce({ url: storePng(new Uint8Array([137, 80, 78, 71, 1])), width: 1000, height: 1000 })
  await m.ws.intake.loadImage(imageFile('base.png'), 'base')
  flatten.mockResolvedValueOnce({ url: storePng(new Uint8Array([137, 80, 78, 71, 2])), width: 1000, height: 1000 })
  await m.ws.intake.loadImage(imageFile('cmp.png'), 'compare')
  await settle()
  return m
}
type Setup = Awaited<ReturnType<typeof setup>>

async function search(m: Setup) {
  await m.wrapper.get('.find-btn').trigger('click')
  await settle()
}

function press(key: string, target: EventTarget = document.activeElement ?? document.body) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
  target.dispatchEvent(event)
  return event
}

async function keys(...list: string[]) {
  for (const key of list) press(key)
  await settle()
}

const rows = (m: Setup) => m.wrapper.findAll('.review-row')
const rowStates = (m: Setup) => rows(m).map((r) => r.get('.review-state').text())
const markStates = (m: Setup) =>
  m.wrapper.findAll('#diff-marks rect.mark').map((r) => r.classes().find((c) => c.startsWith('state-')))
const positionText = (m: Setup) => m.wrapper.get('.diff-position').text()

beforeEach(() => {
  invokeMock.mockReset()
  flatten.mockReset()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  host = { found: FOUND, saved: null }
  invokeMock.mockImplementation(async (command: string) => {
    switch (command) {
      case 'find_differences':
      case 'refine_differences':
        return host.found
      case 'open_review':
        await host.openGate?.promise
        return { reviewKey: KEY, ...INPUTS, review: host.saved, ...(host.notice ? { notice: host.notice } : {}) }
      case 'save_review':
        return host.saveGate ? host.saveGate.promise : null
      case 'export_report':
        return host.report ? host.report() : { html: '<html lang="zh-CN"></html>', fileName: 'base-cmp.html' }
    }
    return null
  })
})
afterEach(() => {
  unmountAll(mounted)
  vi.restoreAllMocks()
})

describe('the review list', () => {
  it('shows every region of the search beside the viewport; L hides and shows it; a row jumps as N does', async () => {
    const m = await setup()
    expect(m.wrapper.find('.review-panel').exists()).toBe(false)
    await search(m)
    expect(calls('open_review')).toEqual([{ pairKey: 'ab12' }])
    expect(rows(m).map((r) => [r.get('.review-number').text(), r.get('.review-kind').text()])).toEqual([
      ['#1', '缺失'],
      ['#2', '新增'],
      ['#3', '改动'],
    ])
    expect(rows(m).every((r) => r.findAll('canvas').length === 2)).toBe(true)
    expect(m.wrapper.find('.review-page').exists()).toBe(false)
    expect(rowStates(m)).toEqual(['未核对', '未核对', '未核对'])
    expect(m.wrapper.get('.review-counts').text()).toBe('未核对 3 · 已核对 0 · 需修改 0')

    await keys('l')
    expect(m.wrapper.find('.review-panel').exists()).toBe(false)
    await keys('L')
    expect(m.wrapper.find('.review-panel').exists()).toBe(true)

    await rows(m)[1].trigger('click')
    await settle()
    expect(positionText(m)).toBe('第 2 / 3 处')
    expect(rows(m)[1].classes()).toContain('current')
    const jumped = { ...m.ws.state.view }
    await rows(m)[0].trigger('click')
    await keys('n')
    expect(positionText(m)).toBe('第 2 / 3 处')
    expect({ ...m.ws.state.view }).toEqual(jumped)
  })

  it('C and X mark the current region, the same key again opens it; rows, outlines and the saved record follow', async () => {
    const m = await setup()
    await search(m)
    await keys('n')
    const steps: [string, string, string][] = [
      ['c', 'checked', '已核对'],
      ['c', 'open', '未核对'],
      ['x', 'fix', '需修改'],
      ['C', 'checked', '已核对'],
      ['x', 'fix', '需修改'],
      ['X', 'open', '未核对'],
    ]
    for (const [key, state, label] of steps) {
      await keys(key)
      expect(rowStates(m), key).toEqual([label, '未核对', '未核对'])
      expect(markStates(m), key).toEqual([`state-${state}`, 'state-open', 'state-open'])
      const last = saves().at(-1)!
      expect(last.key).toBe(KEY)
      expect(last.record.regions.map((r: { state: string }) => r.state)).toEqual([state, 'open', 'open'])
    }
    expect(saves()).toHaveLength(steps.length)
    const { record } = saves()[0]
    expect(record.base).toEqual({ name: 'base.png', ...INPUTS.base })
    expect(record.compare).toEqual({ name: 'cmp.png', ...INPUTS.compare })
    expect(record.settings).toEqual({ tolerance: 10, ignore: [], placement: { x: 0, y: 0, scale: 100 }, aligned: false })
    expect(record.regions[0]).toEqual({ ...REGIONS[0], state: 'checked', comment: '' })
  })

  it('writes one save at a time: the edits made meanwhile become one save of the latest state', async () => {
    const m = await setup()
    await search(m)
    host.saveGate = deferred<null>()
    await keys('n', 'c', 'n', 'x', 'n', 'c')
    expect(saves()).toHaveLength(1)
    host.saveGate.resolve(null)
    await settle()
    expect(saves().map((s) => s.record.regions.map((r: { state: string }) => r.state))).toEqual([
      ['checked', 'open', 'open'],
      ['checked', 'fix', 'checked'],
    ])
  })

  it('an edit made before the saved review is read is kept over it and written once the key is known', async () => {
    const m = await setup()
    host.openGate = deferred<void>()
    host.saved = { settings: { tolerance: 10, ignore: [], placement: { x: 0, y: 0, scale: 100 } }, regions: [{ ...REGIONS[0], state: 'fix', comment: '旧' }] }
    await search(m)
    await keys('n', 'c')
    expect(saves()).toHaveLength(0)
    host.openGate.resolve()
    await settle()
    expect(saves().map((s) => s.record.regions[0])).toEqual([{ ...REGIONS[0], state: 'checked', comment: '' }])
  })

  it('M edits the current comment in its row, even with the list hidden: Enter keeps it, Esc drops it', async () => {
    const m = await setup()
    await search(m)
    await keys('l', 'n', 'n', 'm')
    await settle()
    const input = m.wrapper.get('.review-comment-input')
    expect(document.activeElement).toBe(input.element)
    // Typed into the field, the keys are the field's.
    expect(press('c', input.element).defaultPrevented).toBe(false)
    await input.setValue('  应为“校对”  ')
    await input.trigger('keydown', { key: 'Enter' })
    await settle()
    expect(m.wrapper.find('.review-comment-input').exists()).toBe(false)
    expect(rows(m)[1].get('.review-comment').text()).toBe('应为“校对”')
    expect(rowStates(m)).toEqual(['未核对', '未核对', '未核对'])
    expect(saves().at(-1)!.record.regions[1]).toMatchObject({ state: 'open', comment: '应为“校对”' })

    await keys('m')
    await settle()
    const again = m.wrapper.get('.review-comment-input')
    expect((again.element as HTMLInputElement).value).toBe('应为“校对”')
    await again.setValue('作废')
    await again.trigger('keydown', { key: 'Escape' })
    await settle()
    expect(rows(m)[1].get('.review-comment').text()).toBe('应为“校对”')
    expect(saves().at(-1)!.record.regions[1].comment).toBe('应为“校对”')
  })

  it.each([
    {
      what: 'tolerance and ignore rectangles, asked again of the held pair',
      placement: { x: 0, y: 0, scale: 100 },
      again: 'refine_differences',
    },
    {
      what: 'a placement, searched again with it',
      placement: { x: 5, y: -3, scale: 100 },
      again: 'find_differences',
    },
  ])('a saved review comes back on the regions that match it exactly, and with it the $what', async ({ placement, again }) => {
    const m = await setup()
    const ignore = [{ x: 1, y: 2, width: 3, height: 4 }]
    host.saved = {
      settings: { tolerance: 40, ignore, placement },
      regions: [
        { ...REGIONS[0], state: 'checked', comment: '好' },
        { ...REGIONS[1], x: 6, state: 'fix', comment: '' },
        { ...REGIONS[2], state: 'fix', comment: '' },
      ],
    }
    await search(m)
    expect(rowStates(m)).toEqual(['已核对', '未核对', '需修改'])
    expect(rows(m)[0].get('.review-comment').text()).toBe('好')
    expect(calls(again).at(-1)).toMatchObject({ ...placement, tolerance: 40, ignore })
    expect(m.ws.differences.tolerance.value).toBe(40)
    expect(m.ws.state.layerAdjust).toMatchObject(placement)

    // The same slots searched again (the host held the pair anew) keep the settings of the moment.
    host.saved = { settings: { tolerance: 70, ignore: [], placement: { x: 0, y: 0, scale: 100 } }, regions: [] }
    host.found = { ...FOUND, pairKey: 'cd34' }
    await search(m)
    expect(calls('open_review').at(-1)).toEqual({ pairKey: 'cd34' })
    expect(m.ws.differences.tolerance.value).toBe(40)
    expect(rowStates(m)).toEqual(['已核对', '未核对', '需修改'])
  })

  it.each([
    { notice: '复核记录已损坏，已另存为 k.json.broken-20261217T230000，已开始新的复核', saves: 1 },
    { notice: NEWER, saves: 0 },
  ])('tells the notice "$notice"; an edit then saves $saves time(s)', async ({ notice, saves: count }) => {
    const m = await setup()
    host.notice = notice
    await search(m)
    expect(m.ws.state.status.text).toBe(notice)
    await keys('n', 'c')
    expect(saves()).toHaveLength(count)
    expect(m.wrapper.find('.review-unsaved').exists()).toBe(count === 0)
  })

  it('"导出报告" hands the host\'s report to the shell as a download, or says why not', async () => {
    const m = await setup()
    await search(m)
    await keys('n', 'x')
    const clicked: { href: string; download: string }[] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.href, download: this.download })
    })
    await m.wrapper.get('.export-btn').trigger('click')
    await settle()
    const [args] = calls('export_report')
    expect(args.pairKey).toBe('ab12')
    expect(JSON.parse(args.review).regions.map((r: { state: string }) => r.state)).toEqual(['fix', 'open', 'open'])
    expect(clicked).toEqual([{ href: expect.stringMatching(/^blob:/), download: 'base-cmp.html' }])
    expect(m.ws.state.status.text).toBe('报告已导出')

    host.report = () => Promise.reject({ message: '差异数据已失效，请重新查找' })
    await m.wrapper.get('.export-btn').trigger('click')
    await settle()
    expect(clicked).toHaveLength(1)
    expect(m.ws.state.status.text).toBe('报告导出失败: 差异数据已失效，请重新查找')
  })

  it('of a document page tells the page in each row and in the saved record', async () => {
    const m = await setup()
    m.ws.state.slotInfo.base!.page = { number: 2, count: 3 }
    m.ws.state.slotInfo.compare!.page = { number: 2, count: 3 }
    await search(m)
    expect(rows(m).map((r) => r.get('.review-page').text())).toEqual(['第 2 页', '第 2 页', '第 2 页'])
    await keys('n', 'x')
    const { record } = saves().at(-1)!
    expect(record.base).toMatchObject({ page: 2, pages: 3 })
    expect(record.regions.map((r: { page: number }) => r.page)).toEqual([2, 2, 2])
  })

  it('with a thousand regions makes only the rows in view, and the rows scrolled to', async () => {
    const m = await setup()
    const many = Array.from({ length: 1000 }, (_, i) => ({ x: (i % 40) * 20, y: Math.floor(i / 40) * 20, width: 5, height: 5, pixels: 9, kind: 'added' }))
    host.found = { ...FOUND, regions: many, counts: { removed: 0, added: 1000, changed: 0 } }
    await search(m)
    expect(rows(m).length).toBeGreaterThan(0)
    expect(rows(m).length).toBeLessThan(20)
    const list = m.wrapper.get('.review-list')
    ;(list.element as HTMLElement).scrollTop = 116 * 500
    await list.trigger('scroll')
    const numbers = rows(m).map((r) => r.get('.review-number').text())
    expect(numbers).toContain('#501')
    expect(numbers).not.toContain('#1')
    expect(rows(m).length).toBeLessThan(20)
  })
})
