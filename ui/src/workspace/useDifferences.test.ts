import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { invoke } from '../native/bridge'
import { flattenImage, holdPng, type FlatImage } from '../intake/flatten'
import { storePng } from '../png/store'
import { deferred, imageFile, mountApp, settle, unmountAll, withProps } from '../testSupport'
import { focusView } from '../overlay/viewMath'

vi.mock('../native/bridge', () => ({ invoke: vi.fn() }))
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
  { x: 40, y: 10, width: 30, height: 12, pixels: 200 },
  { x: 5, y: 300, width: 600, height: 20, pixels: 900 },
  { x: 700, y: 800, width: 1, height: 1, pixels: 1 },
]
const FOUND = { changedPixels: 1101, regions: REGIONS }
const VIEWPORT = { width: 1000, height: 700 }

const mounted: VueWrapper[] = []
async function setup() {
  const m = mountApp(VIEWPORT)
  mounted.push(m.wrapper)
  flatten.mockResolvedValueOnce({ url: storePng(new Uint8Array(BASE)), width: 1000, height: 1000 })
  await m.ws.intake.loadImage(imageFile('base.png'), 'base')
  flatten.mockResolvedValueOnce({ url: storePng(new Uint8Array(COMPARE)), width: 1000, height: 1000 })
  await m.ws.intake.loadImage(imageFile('cmp.png'), 'compare')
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
    expect(countText(m)).toBe('共 3 处差异')
    expect(positionText(m)).toBe('')
    expect(marksShown(m)).toBe(true)
    expect(marks(m).map((r) => ['x', 'y', 'width', 'height'].map((a) => Number(r.attributes(a))))).toEqual(
      REGIONS.map((r) => [r.x, r.y, r.width, r.height]),
    )
    expect(marks(m).every((r) => r.attributes('vector-effect') === 'non-scaling-stroke')).toBe(true)
    // the outlines are not inside the filtered container
    expect(m.container.querySelector('rect')).toBeNull()
    // success writes nothing to the status line
    expect(m.ws.state.status.text).toBe('marker')
  })

  it('"未发现差异" when nothing differs; the steps stay disabled', async () => {
    const m = await setup()
    await found(m, { changedPixels: 0, regions: [] })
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
    expect(countText(m)).toBe('共 3 处差异')
  })

  it('the toggle hides and shows the marks without dropping them', async () => {
    const m = await setup()
    await found(m)
    await m.wrapper.get('.marks-toggle input').setValue(false)
    expect(marksShown(m)).toBe(false)
    expect(countText(m)).toBe('共 3 处差异')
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
    { what: 'the tolerance slider', change: (m: Setup) => m.wrapper.get('.diff-section input[type="range"]').setValue('33') },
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
    expect(countText(m)).toBe('共 3 处差异')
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
    expect(countText(m)).toBe('共 3 处差异')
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
    invokeMock.mockResolvedValueOnce(ALIGNED.slice()).mockResolvedValueOnce({ changedPixels: 5, regions: [REGIONS[2]] })
    await m.ws.alignment.autoAlign()
    await settle()
    expect(invokeMock.mock.calls.map((c) => c[0])).toEqual(['find_differences', 'align_images', 'find_differences'])
    const args = invokeMock.mock.calls[2][1]
    expect(Array.from(args.baseImgBytes as Uint8Array)).toEqual(BASE)
    expect(Array.from(args.compareImgBytes as Uint8Array)).toEqual(ALIGNED)
    expect(args).toMatchObject({ x: 0, y: 0, scale: 100, tolerance: 32 })
    expect(countText(m)).toBe('共 1 处差异')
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

  it('a failed alignment searches nothing and keeps the marks it had', async () => {
    const m = await setup()
    await found(m)
    invokeMock.mockRejectedValueOnce({ message: '特征点不足' })
    await m.ws.alignment.autoAlign()
    await settle()
    expect(invokeMock.mock.calls.map((c) => c[0])).toEqual(['find_differences', 'align_images'])
    expect(m.ws.state.status.text).toBe('对齐失败: 特征点不足')
    expect(countText(m)).toBe('共 3 处差异')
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
    { what: 'another key', init: { key: 'm' } },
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
    expect(m.ws.differences.tolerance.value).toBe(32)
  })

  it('N before any search does nothing', async () => {
    const m = await setup()
    const before = { ...m.ws.state.view }
    expect(key({ key: 'n' }).defaultPrevented).toBe(false)
    expect(m.ws.state.view).toEqual(before)
  })
})
