import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { invoke } from '../native/bridge'
import { flattenImage, holdPng, type FlatImage } from '../intake/flatten'
import { storePng } from '../png/store'
import { deferred, imageFile, mountApp, settle, unmountAll, withProps } from '../testSupport'
import { focusView } from '../overlay/viewMath'
import { STALE_PAIR_TEXT } from '../native/commands'
import { DEFAULT_TOLERANCE, MAX_IGNORE_RECTS } from './useDifferences'

vi.mock('../native/bridge', () => ({ invoke: vi.fn() }))
// The review's own calls (open_review after each search, save_review) are
// left out of these tests, which count the difference commands; the
// review's tests check them.
vi.mock('../review/useReview', async (importOriginal) => {
  const real = await importOriginal<typeof import('../review/useReview')>()
  return { ...real, useReview: (...args: Parameters<typeof real.useReview>) => ({ ...real.useReview(...args), found: () => {} }) }
})
vi.mock('../intake/flatten', async () => {
  const { storePng } = await import('../png/store')
  return { flattenImage: vi.fn(), holdPng: vi.fn(async (png: Uint8Array) => storePng(png)) }
})

const invokeMock = invoke as Mock
const flatten = flattenImage as Mock<(file: Blob) => Promise<FlatImage>>

const BASE = [137, 80, 78, 71, 1]
const COMPARE = [137, 80, 78, 71, 2]
const ALIGNED = [137, 80, 78, 71, 9]
const REGIONS = [
  { x: 40, y: 10, width: 30, height: 12, pixels: 200, kind: 'removed' },
  { x: 5, y: 300, width: 600, height: 20, pixels: 900, kind: 'added' },
  { x: 700, y: 800, width: 1, height: 1, pixels: 1, kind: 'changed' },
]
const FOUND = { changedPixels: 1101, regions: REGIONS, counts: { removed: 1, added: 1, changed: 1 }, pairKey: 'ab12' }
const THREE = '共 3 处差异（缺失 1 · 新增 1 · 改动 1）'
const VIEWPORT = { width: 1000, height: 700 }

// A JPEG's first bytes, stating `dpi` in its JFIF header.
function jpegStating(dpi: number, name: string) {
  const density = [dpi >> 8, dpi & 0xff]
  const jfif = [0xff, 0xe0, 0, 16, ...[74, 70, 73, 70, 0], 1, 2, 1, ...density, ...density, 0, 0]
  return new File([new Uint8Array([0xff, 0xd8, ...jfif, 0xff, 0xda])], name, { type: 'image/jpeg' })
}

const mounted: VueWrapper[] = []
async function setup(baseFile = imageFile('base.png'), compareFile = imageFile('cmp.png')) {
  const m = mountApp(VIEWPORT)
  mounted.push(m.wrapper)
  flatten.mockResolvedValueOnce({ url: storePng(new Uint8Array(BASE)), width: 1000, height: 1000 })
  await m.ws.intake.loadImage(baseFile, 'base')
  flatten.mockResolvedValueOnce({ url: storePng(new Uint8Array(COMPARE)), width: 1000, height: 1000 })
  await m.ws.intake.loadImage(compareFile, 'compare')
  await settle()
  return m
}
type Setup = Awaited<ReturnType<typeof setup>>

const findButton = (m: Setup) => m.wrapper.get('.find-btn')
const navButton = (m: Setup, label: string) => m.wrapper.findAll('.diff-section button').find((b) => b.text() === label)!
const countText = (m: Setup) => m.wrapper.get('.diff-count').text()
const positionText = (m: Setup) => m.wrapper.get('.diff-position').text()
const marks = (m: Setup) => m.wrapper.findAll('#diff-marks rect.mark')
const marksShown = (m: Setup) => (m.wrapper.get('#diff-marks').element as SVGElement).style.display !== 'none'
const marksTransform = (m: Setup) => m.wrapper.get('#diff-marks g').attributes('transform')

// Searches with the given answer and waits for it to be shown.
async function found(m: Setup, answer: unknown = FOUND) {
  invokeMock.mockResolvedValueOnce(answer)
  await findButton(m).trigger('click')
  await settle()
}

function key(init: KeyboardEventInit, target: EventTarget = document.body) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(event)
  return event
}

beforeEach(() => {
  invokeMock.mockReset()
  flatten.mockReset()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  unmountAll(mounted)
  vi.restoreAllMocks()
})

describe('the search', () => {
  it('sends both slot PNGs with the placement and tolerance, spins, and outlines every region', async () => {
    const m = await setup()
    Object.assign(m.ws.state.layerAdjust, { x: -3, y: 7, scale: 99.5 })
    m.ws.differences.tolerance.value = 40
    await settle()
    expect(countText(m)).toBe('')
    m.ws.showStatus('marker')
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)

    await findButton(m).trigger('click')
    await settle()
    expect(m.ws.differences.isFinding.value).toBe(true)
    expect(findButton(m).find('.spinner.show').exists()).toBe(true)
    expect(findButton(m).attributes('disabled')).toBeDefined()
    expect(invokeMock).toHaveBeenCalledTimes(1)
    const [command, args] = invokeMock.mock.calls[0]
    expect(command).toBe('find_differences')
    expect(Object.keys(args).sort()).toEqual(['baseImgBytes', 'compareImgBytes', 'scale', 'tolerance', 'x', 'y'])
    expect(Array.from(args.baseImgBytes as Uint8Array)).toEqual(BASE)
    expect(Array.from(args.compareImgBytes as Uint8Array)).toEqual(COMPARE)
    expect(args).toMatchObject({ x: -3, y: 7, scale: 99.5, tolerance: 40 })

    outcome.resolve(FOUND)
    await settle()
    expect(m.ws.differences.isFinding.value).toBe(false)
    expect(findButton(m).text()).toBe('🔍 查找差异')
    expect(countText(m)).toBe(THREE)
    expect(positionText(m)).toBe('')
    expect(marksShown(m)).toBe(true)
    expect(marks(m).map((r) => ['x', 'y', 'width', 'height'].map((a) => Number(r.attributes(a))))).toEqual(
      REGIONS.map((r) => [r.x, r.y, r.width, r.height]),
    )
    expect(marks(m).every((r) => r.attributes('vector-effect') === 'non-scaling-stroke')).toBe(true)
    expect(marks(m).map((r) => r.classes().find((c) => c.startsWith('kind-')))).toEqual(REGIONS.map((r) => 'kind-' + r.kind))
    // the outlines are not inside the filtered container
    expect(m.container.querySelector('rect')).toBeNull()
    // success writes nothing to the status line
    expect(m.ws.state.status.text).toBe('marker')
  })

  it('"未发现差异" when nothing differs; the steps stay disabled', async () => {
    const m = await setup()
    await found(m, { changedPixels: 0, regions: [], counts: { removed: 0, added: 0, changed: 0 }, pairKey: 'ab12' })
    expect(countText(m)).toBe('未发现差异')
    expect(marksShown(m)).toBe(false)
    for (const label of ['上一处', '下一处']) expect(navButton(m, label).attributes('disabled')).toBeDefined()
    expect(key({ key: 'n' }).defaultPrevented).toBe(false)
  })

  it.each([
    { name: 'a CommandError record', rejection: { message: '容差须在 0 到 255 之间' }, shown: '查找差异失败: 容差须在 0 到 255 之间' },
    { name: 'a plain string', rejection: 'invalid args `tolerance`', shown: '查找差异失败: invalid args `tolerance`' },
    { name: 'an answer without regions', answer: { changedPixels: 4 }, shown: '查找差异失败: 未收到差异结果' },
    { name: 'a region without a size', answer: { changedPixels: 4, regions: [{ x: 1, y: 1, pixels: 4 }] }, shown: '查找差异失败: 未收到差异结果' },
  ])('on $name: shows the failure and no marks', async ({ rejection, answer, shown }) => {
    const m = await setup()
    if (answer) invokeMock.mockResolvedValueOnce(answer)
    else invokeMock.mockRejectedValueOnce(rejection)
    await m.ws.differences.findDifferences()
    await settle()
    expect(m.ws.state.status).toMatchObject({ text: shown, loading: false, visible: true })
    expect(console.error).toHaveBeenCalled()
    expect(countText(m)).toBe('')
    expect(marks(m)).toHaveLength(0)
    expect(m.ws.differences.isFinding.value).toBe(false)
    expect(findButton(m).attributes('disabled')).toBeUndefined()
  })

  it('with one slot empty the button is disabled and a call does nothing', async () => {
    const m = await setup()
    m.ws.intake.clearImage('compare')
    await settle()
    expect(findButton(m).attributes('disabled')).toBeDefined()
    await m.ws.differences.findDifferences()
    expect(invokeMock).not.toHaveBeenCalled()
  })

  it('a double press starts one search', async () => {
    const m = await setup()
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)
    const button = findButton(m).element as HTMLButtonElement
    button.click()
    void m.ws.differences.findDifferences()
    await settle()
    button.click()
    outcome.resolve(FOUND)
    await settle()
    expect(invokeMock).toHaveBeenCalledTimes(1)
    expect(countText(m)).toBe(THREE)
  })

  it('the toggle hides and shows the marks without dropping them', async () => {
    const m = await setup()
    await found(m)
    await m.wrapper.get('.marks-toggle input').setValue(false)
    expect(marksShown(m)).toBe(false)
    expect(countText(m)).toBe(THREE)
    await m.wrapper.get('.marks-toggle input').setValue(true)
    expect(marksShown(m)).toBe(true)
    expect(marks(m)).toHaveLength(3)
  })
})

describe('what drops the marks', () => {
  it.each([
    { what: 'a new base image', change: (m: Setup) => loadInto(m, 'base') },
    { what: 'a new compare image', change: (m: Setup) => loadInto(m, 'compare') },
    { what: 'a cleared compare slot', change: (m: Setup) => m.ws.intake.clearImage('compare') },
    { what: 'a cleared base slot', change: (m: Setup) => m.ws.intake.clearImage('base') },
    { what: 'shift X', change: (m: Setup) => (m.ws.state.layerAdjust.x = 1) },
    { what: 'shift Y', change: (m: Setup) => (m.ws.state.layerAdjust.y = -1) },
    { what: 'the scale', change: (m: Setup) => (m.ws.state.layerAdjust.scale = 100.1) },
    { what: 'the layer reset', change: (m: Setup) => m.wrapper.findAll('.reset-link')[1].trigger('click'), shifted: true },
  ])('$what', async ({ change, shifted }) => {
    const m = await setup()
    if (shifted) m.ws.state.layerAdjust.x = 5
    await found(m)
    m.ws.differences.next()
    await settle()
    expect(positionText(m)).toBe('第 1 / 3 处')
    await change(m)
    await settle()
    expect(countText(m)).toBe('')
    expect(positionText(m)).toBe('')
    expect(marks(m)).toHaveLength(0)
    expect(navButton(m, '下一处').attributes('disabled')).toBeDefined()
  })

  it('but not the mode, the filters, the opacity, a pan or a zoom', async () => {
    const m = await setup()
    await found(m)
    m.ws.overlay.setMode('normal')
    m.ws.state.layerAdjust.opacity = 80
    Object.assign(m.ws.state.filters, { contrast: 300, grayscale: true })
    m.viewport.dispatchEvent(withProps(new WheelEvent('wheel', { deltaY: -1, cancelable: true }), { clientX: 50, clientY: 50 }))
    m.viewport.dispatchEvent(withProps(new MouseEvent('mousedown', { button: 0 }), { pageX: 10, pageY: 10 }))
    window.dispatchEvent(withProps(new MouseEvent('mousemove'), { pageX: 60, pageY: 90 }))
    window.dispatchEvent(new MouseEvent('mouseup'))
    await settle()
    expect(countText(m)).toBe(THREE)
    expect(marks(m)).toHaveLength(3)
  })

  it('an answer for a placement changed while it ran is dropped', async () => {
    const m = await setup()
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValueOnce(outcome.promise)
    const run = m.ws.differences.findDifferences()
    await settle()
    m.ws.state.layerAdjust.x = 2
    outcome.resolve(FOUND)
    await run
    await settle()
    expect(countText(m)).toBe('')
    expect(marks(m)).toHaveLength(0)
    expect(m.ws.differences.isFinding.value).toBe(false)
    // and the search can be run again for the new placement
    await found(m)
    expect(invokeMock.mock.calls[1][1]).toMatchObject({ x: 2 })
    expect(countText(m)).toBe(THREE)
  })

  async function loadInto(m: Setup, slot: 'base' | 'compare') {
    flatten.mockResolvedValueOnce({ url: storePng(new Uint8Array([137, 80, 78, 71, 5])), width: 1000, height: 1000 })
    await m.ws.intake.loadImage(imageFile('new.png'), slot)
  }
})

describe('after "✨ 自动对齐"', () => {
  it('a successful alignment searches by itself, with the registered image and the reset placement', async () => {
    const m = await setup()
    invokeMock.mockResolvedValueOnce(FOUND)
    await m.ws.differences.findDifferences()
    m.ws.state.layerAdjust.scale = 98
    invokeMock
      .mockResolvedValueOnce(ALIGNED.slice())
      .mockResolvedValueOnce(null)
      .mockResolvedValueOnce({ ...FOUND, regions: [REGIONS[2]], counts: { removed: 0, added: 0, changed: 1 } })
    await m.ws.alignment.autoAlign()
    await settle()
    // the registered image is a new pair: the host lets the old one go
    expect(invokeMock.mock.calls.map((c) => c[0])).toEqual(['find_differences', 'align_images', 'forget_differences', 'find_differences'])
    const args = invokeMock.mock.calls[3][1]
    expect(Array.from(args.baseImgBytes as Uint8Array)).toEqual(BASE)
    expect(Array.from(args.compareImgBytes as Uint8Array)).toEqual(ALIGNED)
    expect(args).toMatchObject({ x: 0, y: 0, scale: 100, tolerance: DEFAULT_TOLERANCE })
    expect(countText(m)).toBe('共 1 处差异（缺失 0 · 新增 0 · 改动 1）')
    expect(m.ws.state.status.text).toBe('自动对齐成功！')
  })

  it('the result is placed, and searched, only once its picture for display is made', async () => {
    const m = await setup()
    const earlier = m.ws.state.compareImage
    const making = deferred<string>()
    ;(holdPng as Mock).mockClear().mockReturnValueOnce(making.promise)
    invokeMock.mockResolvedValueOnce(ALIGNED.slice()).mockResolvedValueOnce(FOUND)
    const aligning = m.ws.alignment.autoAlign()
    await settle()
    expect(holdPng).toHaveBeenCalledOnce()
    expect(m.ws.state.compareImage).toBe(earlier)
    expect(m.ws.state.status.text).toBe('自动对齐中...')
    expect(invokeMock.mock.calls.map((c) => c[0])).toEqual(['align_images'])
    const held = storePng(new Uint8Array(ALIGNED))
    making.resolve(held)
    await aligning
    await settle()
    expect(m.ws.state.compareImage).toBe(held)
    expect(Array.from((holdPng as Mock).mock.calls[0][0] as Uint8Array)).toEqual(ALIGNED)
    expect(m.ws.state.status.text).toBe('自动对齐成功！')
    expect(invokeMock.mock.calls.map((c) => c[0])).toEqual(['align_images', 'find_differences'])
  })

  it("the base file's resolution goes with every search, the alignment's result in place of the compare image too", async () => {
    const m = await setup(jpegStating(150, 'base.jpg'), jpegStating(600, 'cmp.jpg'))
    invokeMock.mockResolvedValueOnce(FOUND)
    await m.ws.differences.findDifferences()
    invokeMock.mockResolvedValueOnce(ALIGNED.slice()).mockResolvedValueOnce(null).mockResolvedValueOnce(FOUND)
    await m.ws.alignment.autoAlign()
    await settle()
    const calls = invokeMock.mock.calls
    expect(calls.map((c) => c[0])).toEqual(['find_differences', 'align_images', 'forget_differences', 'find_differences'])
    expect([calls[0][1].dpi, calls[3][1].dpi]).toEqual([150, 150])
    expect('dpi' in calls[1][1]).toBe(false)
    // A base from a file that states none: the host takes the base's own.
    flatten.mockResolvedValueOnce({ url: storePng(new Uint8Array(BASE)), width: 1000, height: 1000 })
    await m.ws.intake.loadImage(imageFile('plain.png'), 'base')
    invokeMock.mockResolvedValueOnce(FOUND)
    await m.ws.differences.findDifferences()
    expect(calls.at(-1)![0]).toBe('find_differences')
    expect('dpi' in calls.at(-1)![1]).toBe(false)
  })

  it('a failed alignment searches nothing and keeps the marks it had', async () => {
    const m = await setup()
    await found(m)
    invokeMock.mockRejectedValueOnce({ message: '特征点不足' })
    await m.ws.alignment.autoAlign()
    await settle()
    expect(invokeMock.mock.calls.map((c) => c[0])).toEqual(['find_differences', 'align_images'])
    expect(m.ws.state.status.text).toBe('对齐失败: 特征点不足')
    expect(countText(m)).toBe(THREE)
  })
})

describe('stepping through the regions', () => {
  // The view each region should be shown at, as container and marks transforms.
  function expectShown(m: Setup, index: number) {
    const v = focusView(REGIONS[index], VIEWPORT.width, VIEWPORT.height)
    expect(m.ws.state.view).toMatchObject(v)
    expect(m.container.style.transform).toBe(`translate(${v.x}px, ${v.y}px) scale(${v.scale})`)
    expect(marksTransform(m)).toBe(`translate(${v.x} ${v.y}) scale(${v.scale})`)
  }

  it('N goes forward and wraps from the last to the first; each jump moves the view and the marks', async () => {
    const m = await setup()
    await found(m)
    for (const index of [0, 1, 2, 0]) {
      const event = key({ key: 'n' })
      await settle()
      expect(event.defaultPrevented).toBe(true)
      expect(positionText(m)).toBe(`第 ${index + 1} / 3 处`)
      expectShown(m, index)
      const current = marks(m).findIndex((r) => r.classes().includes('current'))
      expect(current).toBe(index)
    }
  })

  it('Shift+N and "上一处" go back, from the start to the last; "下一处" forward', async () => {
    const m = await setup()
    await found(m)
    key({ key: 'N', shiftKey: true })
    await settle()
    expect(positionText(m)).toBe('第 3 / 3 处')
    expectShown(m, 2)
    await navButton(m, '上一处').trigger('click')
    expect(positionText(m)).toBe('第 2 / 3 处')
    expectShown(m, 1)
    await navButton(m, '下一处').trigger('click')
    expect(positionText(m)).toBe('第 3 / 3 处')
    await navButton(m, '下一处').trigger('click')
    expect(positionText(m)).toBe('第 1 / 3 处')
  })

  it('a pan or zoom after a jump moves the marks with the overlay', async () => {
    const m = await setup()
    await found(m)
    m.ws.differences.next()
    m.viewport.dispatchEvent(withProps(new WheelEvent('wheel', { deltaY: 1, cancelable: true }), { clientX: 200, clientY: 100 }))
    const v = m.ws.state.view
    expect(marksTransform(m)).toBe(`translate(${v.x} ${v.y}) scale(${v.scale})`)
    m.ws.navigation.resetView()
    expect(marksTransform(m)).toBe(`translate(${m.ws.state.view.x} ${m.ws.state.view.y}) scale(1)`)
  })

  it.each([
    { what: 'in a text field', init: { key: 'n' }, target: () => document.body.appendChild(document.createElement('input')) },
    { what: 'in a text area', init: { key: 'n' }, target: () => document.body.appendChild(document.createElement('textarea')) },
    { what: 'with Ctrl', init: { key: 'n', ctrlKey: true } },
    { what: 'with Alt', init: { key: 'n', altKey: true } },
    { what: 'while composing', init: { key: 'n', isComposing: true } },
    { what: 'another key', init: { key: 'b' } },
  ])('N is left alone $what', async ({ init, target }) => {
    const m = await setup()
    await found(m)
    const el = target?.()
    el?.focus()
    const event = key(init, el ?? document.body)
    await settle()
    expect(event.defaultPrevented).toBe(false)
    expect(positionText(m)).toBe('')
    el?.remove()
  })

  it('N works while a slider, a check box or a button has the focus', async () => {
    const m = await setup()
    await found(m)
    const targets = [
      m.wrapper.get('.diff-section input[type="range"]').element,
      m.wrapper.get('.marks-toggle input').element,
      navButton(m, '下一处').element,
    ] as HTMLElement[]
    for (const [i, target] of targets.entries()) {
      target.focus()
      expect(key({ key: 'n' }, target).defaultPrevented).toBe(true)
      await settle()
      expect(positionText(m)).toBe(`第 ${i + 1} / 3 处`)
    }
    // the slider's value was not touched by the key
    expect(m.ws.differences.tolerance.value).toBe(DEFAULT_TOLERANCE)
  })

  it('N before any search does nothing', async () => {
    const m = await setup()
    const before = { ...m.ws.state.view }
    expect(key({ key: 'n' }).defaultPrevented).toBe(false)
    expect(m.ws.state.view).toEqual(before)
  })
})

// An answer holding the given regions, counted by kind.
function answer(regions: typeof REGIONS, pairKey = 'ab12') {
  const count = (kind: string) => regions.filter((r) => r.kind === kind).length
  const pixels = regions.reduce((n, r) => n + r.pixels, 0)
  return { regions, changedPixels: pixels, counts: { removed: count('removed'), added: count('added'), changed: count('changed') }, pairKey }
}

const slider = (m: Setup) => m.wrapper.get('.diff-section input[type="range"]')
const calls = (name: string) => invokeMock.mock.calls.filter((c) => c[0] === name)
const boxes = (m: Setup) => marks(m).map((r) => ['x', 'y', 'width', 'height'].map((a) => Number(r.attributes(a))))
const boxesOf = (regions: typeof REGIONS) => regions.map((r) => [r.x, r.y, r.width, r.height])

describe('kinds', () => {
  it.each([
    { regions: [], text: '未发现差异' },
    { regions: REGIONS, text: THREE },
    { regions: [REGIONS[1], REGIONS[1]], text: '共 2 处差异（缺失 0 · 新增 2 · 改动 0）' },
    { regions: [REGIONS[0], REGIONS[2], REGIONS[2], REGIONS[0], REGIONS[2]], text: '共 5 处差异（缺失 2 · 新增 0 · 改动 3）' },
  ])('count line: $text', async ({ regions, text }) => {
    const m = await setup()
    await found(m, answer(regions))
    expect(countText(m)).toBe(text)
  })

  it('the legend names each kind in the colour its outlines are drawn in', async () => {
    const m = await setup()
    const legend = m.wrapper.findAll('.diff-section .legend-item')
    expect(legend.map((l) => [l.text(), l.classes().find((c) => c.startsWith('kind-'))])).toEqual([
      ['缺失', 'kind-removed'],
      ['新增', 'kind-added'],
      ['改动', 'kind-changed'],
    ])
  })
})

describe('a tolerance that answers at once', () => {
  it('before any search the slider only sets the value', async () => {
    const m = await setup()
    await slider(m).setValue('40')
    await settle()
    expect(m.ws.differences.tolerance.value).toBe(40)
    expect(invokeMock).not.toHaveBeenCalled()
  })

  it('after a search, a slider movement asks for the held pair without the images and replaces the marks', async () => {
    const m = await setup()
    Object.assign(m.ws.state.layerAdjust, { x: 4, y: -2, scale: 101 })
    await found(m)
    invokeMock.mockResolvedValueOnce(answer([REGIONS[0]]))
    m.ws.differences.next()
    await slider(m).setValue('20')
    await settle()
    expect(invokeMock.mock.calls[1]).toEqual(['refine_differences', { pairKey: 'ab12', x: 4, y: -2, scale: 101, tolerance: 20 }])
    expect(calls('find_differences')).toHaveLength(1)
    expect(countText(m)).toBe('共 1 处差异（缺失 1 · 新增 0 · 改动 0）')
    expect(boxes(m)).toEqual(boxesOf([REGIONS[0]]))
    // the walk stays on the region that is still there
    expect(positionText(m)).toBe('第 1 / 1 处')
  })

  it('one call at a time: the moves made meanwhile become one call with the latest value, answered in order', async () => {
    const m = await setup()
    await found(m)
    const first = deferred<unknown>()
    const second = deferred<unknown>()
    invokeMock.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    for (const value of ['33', '34', '35']) await slider(m).setValue(value)
    await settle()
    expect(calls('refine_differences').map((c) => c[1].tolerance)).toEqual([33])

    first.resolve(answer([REGIONS[1]]))
    await settle()
    expect(boxes(m)).toEqual(boxesOf([REGIONS[1]]))
    expect(calls('refine_differences').map((c) => c[1].tolerance)).toEqual([33, 35])

    second.resolve(answer([REGIONS[2]]))
    await settle()
    expect(boxes(m)).toEqual(boxesOf([REGIONS[2]]))
    expect(invokeMock).toHaveBeenCalledTimes(3)
  })

  it('a search still running takes the latest value as soon as it answers', async () => {
    const m = await setup()
    const search = deferred<unknown>()
    invokeMock.mockReturnValueOnce(search.promise).mockResolvedValueOnce(answer([REGIONS[1]]))
    await findButton(m).trigger('click')
    await slider(m).setValue('50')
    await settle()
    expect(invokeMock).toHaveBeenCalledTimes(1)
    search.resolve(FOUND)
    await settle()
    expect(invokeMock.mock.calls.map((c) => [c[0], c[1].tolerance])).toEqual([
      ['find_differences', DEFAULT_TOLERANCE],
      ['refine_differences', 50],
    ])
    expect(boxes(m)).toEqual(boxesOf([REGIONS[1]]))
  })

  it('an answer for a set dropped while it ran is not shown', async () => {
    const m = await setup()
    await found(m)
    const refine = deferred<unknown>()
    invokeMock.mockReturnValueOnce(refine.promise)
    await slider(m).setValue('10')
    m.ws.state.layerAdjust.y = 3
    refine.resolve(FOUND)
    await settle()
    expect(countText(m)).toBe('')
    expect(marks(m)).toHaveLength(0)
  })

  it('when the host no longer holds the pair, searches it again with the images and refines from the new key', async () => {
    const m = await setup()
    await found(m)
    m.ws.showStatus('marker')
    invokeMock
      .mockRejectedValueOnce({ message: STALE_PAIR_TEXT })
      .mockResolvedValueOnce(answer([REGIONS[2]], 'cd34'))
      .mockResolvedValueOnce(answer([REGIONS[0]], 'cd34'))
    await slider(m).setValue('60')
    await settle()
    const [name, args] = invokeMock.mock.calls[2]
    expect(name).toBe('find_differences')
    expect(Array.from(args.compareImgBytes as Uint8Array)).toEqual(COMPARE)
    expect(args).toMatchObject({ tolerance: 60 })
    expect(boxes(m)).toEqual(boxesOf([REGIONS[2]]))
    expect(m.ws.state.status.text).toBe('marker')

    await slider(m).setValue('61')
    await settle()
    expect(invokeMock.mock.calls[3]).toEqual(['refine_differences', expect.objectContaining({ pairKey: 'cd34', tolerance: 61 })])
    expect(boxes(m)).toEqual(boxesOf([REGIONS[0]]))
  })

  it('any other refusal is shown and drops the marks', async () => {
    const m = await setup()
    await found(m)
    invokeMock.mockRejectedValueOnce({ message: '忽略区域须为图片范围内宽高为正的矩形' })
    await slider(m).setValue('70')
    await settle()
    expect(m.ws.state.status.text).toBe('查找差异失败: 忽略区域须为图片范围内宽高为正的矩形')
    expect(countText(m)).toBe('')
    expect(marks(m)).toHaveLength(0)
  })
})

// A drag on the viewport from one viewport point to another.
function drag(m: Setup, from: [number, number], to: [number, number], shiftKey = false) {
  const at = ([clientX, clientY]: [number, number]) => ({ clientX, clientY, pageX: clientX, pageY: clientY })
  m.viewport.dispatchEvent(withProps(new MouseEvent('mousedown', { button: 0, shiftKey, bubbles: true, cancelable: true }), at(from)))
  window.dispatchEvent(withProps(new MouseEvent('mousemove', { cancelable: true }), at(to)))
  window.dispatchEvent(withProps(new MouseEvent('mouseup'), at(to)))
}

const ignoreLines = (m: Setup) => m.wrapper.findAll('.ignore-list li span').map((s) => s.text())
const ignoredBoxes = (m: Setup) =>
  m.wrapper.findAll('#diff-marks rect.ignored').map((r) => ['x', 'y', 'width', 'height'].map((a) => Number(r.attributes(a))))

describe('ignore rectangles', () => {
  const VIEW = { x: 100, y: 50, scale: 0.5 }

  it.each([
    { how: 'in the mode', mode: true, shift: false },
    { how: 'with Shift', mode: false, shift: true },
  ])('a drag $how draws one in base pixels instead of panning; the draft follows the pointer', async ({ mode, shift }) => {
    const m = await setup()
    Object.assign(m.ws.state.view, VIEW)
    if (mode) await m.wrapper.get('.ignore-btn').trigger('click')
    expect(m.wrapper.get('.ignore-btn').attributes('aria-pressed')).toBe(String(mode))
    m.viewport.dispatchEvent(withProps(new MouseEvent('mousedown', { button: 0, shiftKey: shift, cancelable: true }), { clientX: 160, clientY: 85.2 }))
    window.dispatchEvent(withProps(new MouseEvent('mousemove', { cancelable: true }), { clientX: 110.3, clientY: 60, pageX: 110.3, pageY: 60 }))
    await settle()
    expect(m.wrapper.findAll('#diff-marks rect.ignored.draft')).toHaveLength(1)
    window.dispatchEvent(withProps(new MouseEvent('mouseup'), { clientX: 110.3, clientY: 60 }))
    await settle()
    expect(m.ws.state.view).toMatchObject(VIEW)
    expect(m.ws.differences.ignore.value).toEqual([{ x: 20, y: 20, width: 100, height: 51 }])
    expect(ignoredBoxes(m)).toEqual([[20, 20, 100, 51]])
    expect(ignoreLines(m)).toEqual(['忽略区域 1: 20, 20, 100 × 51'])
    // before any search it is only kept
    expect(invokeMock).not.toHaveBeenCalled()
  })

  it.each([
    { what: 'a click', from: [300, 300], to: [302, 340] },
    { what: 'a drag beside the image', from: [10, 10], to: [90, 40] },
  ])('$what adds nothing', async ({ from, to }) => {
    const m = await setup()
    Object.assign(m.ws.state.view, VIEW)
    drag(m, from as [number, number], to as [number, number], true)
    await settle()
    expect(m.ws.differences.ignore.value).toEqual([])
    expect(m.wrapper.findAll('#diff-marks rect.ignored')).toHaveLength(0)
  })

  it('a drag past the edges is clipped to the base image', async () => {
    const m = await setup()
    Object.assign(m.ws.state.view, VIEW)
    drag(m, [700, 900], [60, 20], true)
    expect(m.ws.differences.ignore.value).toEqual([{ x: 0, y: 0, width: 1000, height: 1000 }])
  })

  it('without the mode or Shift a drag pans', async () => {
    const m = await setup()
    Object.assign(m.ws.state.view, VIEW)
    drag(m, [200, 200], [260, 230])
    expect(m.ws.differences.ignore.value).toEqual([])
    expect(m.ws.state.view).toMatchObject({ x: 160, y: 80 })
  })

  it('go with every search; drawing and removing one after a search refine the set', async () => {
    const m = await setup()
    Object.assign(m.ws.state.view, VIEW)
    drag(m, [110, 60], [160, 85], true)
    await found(m)
    expect(invokeMock.mock.calls[0][1].ignore).toEqual([{ x: 20, y: 20, width: 100, height: 50 }])

    invokeMock.mockResolvedValueOnce(answer([REGIONS[1]])).mockResolvedValueOnce(answer([REGIONS[2]])).mockResolvedValueOnce(FOUND)
    drag(m, [200, 300], [250, 320], true)
    await settle()
    expect(invokeMock.mock.calls[1]).toEqual([
      'refine_differences',
      { pairKey: 'ab12', x: 0, y: 0, scale: 100, tolerance: DEFAULT_TOLERANCE, ignore: [{ x: 20, y: 20, width: 100, height: 50 }, { x: 200, y: 500, width: 100, height: 40 }] },
    ])
    expect(boxes(m)).toEqual(boxesOf([REGIONS[1]]))
    expect(ignoreLines(m)).toEqual(['忽略区域 1: 20, 20, 100 × 50', '忽略区域 2: 200, 500, 100 × 40'])

    await m.wrapper.findAll('.ignore-list .remove-ignore')[0].trigger('click')
    await settle()
    expect(invokeMock.mock.calls[2][1].ignore).toEqual([{ x: 200, y: 500, width: 100, height: 40 }])
    expect(ignoreLines(m)).toEqual(['忽略区域 1: 200, 500, 100 × 40'])
    await m.wrapper.get('.ignore-list .remove-ignore').trigger('click')
    await settle()
    expect(invokeMock.mock.calls[3][1]).not.toHaveProperty('ignore')
    expect(m.wrapper.find('.ignore-list').exists()).toBe(false)
    expect(countText(m)).toBe(THREE)
    expect(calls('find_differences')).toHaveLength(1)
  })

  it(`at most ${MAX_IGNORE_RECTS}; one more is refused with a text`, async () => {
    const m = await setup()
    for (let i = 0; i <= MAX_IGNORE_RECTS; i++) m.ws.differences.addIgnore({ x: i, y: 0, width: 1, height: 1 })
    expect(m.ws.differences.ignore.value).toHaveLength(MAX_IGNORE_RECTS)
    expect(m.ws.state.status.text).toBe('忽略区域不能超过 100 个')
  })
})

describe('the held pair', () => {
  it.each([
    { what: 'a new base image', change: (m: Setup) => loadNew(m, 'base') },
    { what: 'a new compare image', change: (m: Setup) => loadNew(m, 'compare') },
    { what: 'a cleared compare slot', change: (m: Setup) => m.ws.intake.clearImage('compare') },
  ])('$what lets the host forget it and drops the set and the ignore rectangles', async ({ change }) => {
    const m = await setup()
    await found(m)
    m.ws.differences.addIgnore({ x: 1, y: 2, width: 3, height: 4 })
    await settle()
    await change(m)
    await settle()
    expect(calls('forget_differences')).toEqual([['forget_differences', {}]])
    expect(m.ws.differences.ignore.value).toEqual([])
    expect(countText(m)).toBe('')
  })

  it('a placement change drops the set but keeps the ignore rectangles and the pair', async () => {
    const m = await setup()
    await found(m)
    m.ws.differences.addIgnore({ x: 1, y: 2, width: 3, height: 4 })
    await settle()
    m.ws.state.layerAdjust.x = 7
    await settle()
    expect(countText(m)).toBe('')
    expect(ignoreLines(m)).toEqual(['忽略区域 1: 1, 2, 3 × 4'])
    expect(calls('forget_differences')).toHaveLength(0)
  })

  it('nothing is forgotten before a search', async () => {
    const m = await setup()
    await loadNew(m, 'compare')
    await settle()
    expect(invokeMock).not.toHaveBeenCalled()
  })

  async function loadNew(m: Setup, slot: 'base' | 'compare') {
    flatten.mockResolvedValueOnce({ url: storePng(new Uint8Array([137, 80, 78, 71, 6])), width: 1000, height: 1000 })
    await m.ws.intake.loadImage(imageFile('new.png'), slot)
  }
})
