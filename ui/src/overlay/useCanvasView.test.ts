import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { flattenImage } from '../intake/flatten'
import { paintOverlay, type OverlayScene } from './paint'
import { releaseImage, storePng } from '../png/store'
import { imageFile, mountApp, unmountAll } from '../testSupport'
import { BLINK_HALF_PERIOD_MS, SETTLE_MS, rowBands } from './useCanvasView'

vi.mock('../native/bridge', () => ({ invoke: vi.fn() }))
vi.mock('../intake/flatten', () => ({ flattenImage: vi.fn() }))
vi.mock('./paint', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./paint')>()),
  paintOverlay: vi.fn(),
}))

const paint = paintOverlay as Mock
// What each painted picture showed of the compare layer.
const painted = () => paint.mock.calls.map((call) => (call[1] as OverlayScene).showCompare)

const mounted: VueWrapper[] = []
let copies: Mock
const FRAME = 20 // past one display frame under the fake clock

beforeEach(() => {
  vi.useFakeTimers()
  copies = vi.fn()
  // happy-dom has no drawing: each canvas gets a context that records copies.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    function (this: HTMLCanvasElement) {
      return { canvas: this, setTransform: vi.fn(), clearRect: vi.fn(), drawImage: copies } as unknown as CanvasRenderingContext2D
    },
  )
})

afterEach(() => {
  unmountAll(mounted)
  vi.useRealTimers()
  vi.restoreAllMocks()
  paint.mockReset()
})

async function withPair() {
  const m = mountApp()
  mounted.push(m.wrapper)
  for (const slot of ['base', 'compare'] as const) {
    ;(flattenImage as Mock).mockResolvedValueOnce({ url: `data:image/png;base64,${slot}`, width: 40, height: 30 })
    await m.ws.intake.loadImage(imageFile(), slot)
  }
  await vi.advanceTimersByTimeAsync(FRAME)
  paint.mockClear()
  copies.mockClear()
  return m
}

describe('the overlay canvas', () => {
  it('draws once per frame however many changes come in it', async () => {
    const { ws } = await withPair()
    ws.state.filters.contrast = 300
    ws.state.filters.brightness = 120
    ws.state.layerAdjust.x = 5
    await vi.advanceTimersByTimeAsync(FRAME)
    expect(paint).toHaveBeenCalledTimes(1)
    expect(paint.mock.calls[0][1]).toMatchObject({ filters: { contrast: 300, brightness: 120 }, layer: { x: 5 } })
    await vi.advanceTimersByTimeAsync(10 * FRAME)
    expect(paint).toHaveBeenCalledTimes(1) // nothing changed: nothing drawn
  })

  it('blink switches twice per period, draws each of its two pictures once, and stops with the mode', async () => {
    const { ws } = await withPair()
    ws.overlay.setMode('blink')
    await vi.advanceTimersByTimeAsync(FRAME)
    expect(painted()).toEqual([true])
    await vi.advanceTimersByTimeAsync(BLINK_HALF_PERIOD_MS)
    expect(painted()).toEqual([true, false])
    // Three more periods: the two pictures are copied, not drawn again.
    await vi.advanceTimersByTimeAsync(6 * BLINK_HALF_PERIOD_MS)
    expect(painted()).toEqual([true, false])
    expect(copies).toHaveBeenCalledTimes(8)
    // A change draws the picture of the current half anew: the off half,
    // after seven switches.
    ws.state.filters.grayscale = true
    await vi.advanceTimersByTimeAsync(FRAME)
    expect(painted()).toEqual([true, false, false])
    expect(paint.mock.calls.at(-1)![1].filters.grayscale).toBe(true)

    ws.overlay.setMode('normal')
    await vi.advanceTimersByTimeAsync(FRAME)
    paint.mockClear()
    copies.mockClear()
    await vi.advanceTimersByTimeAsync(4 * BLINK_HALF_PERIOD_MS)
    expect(paint).not.toHaveBeenCalled()
    expect(copies).not.toHaveBeenCalled()
  })

  it('holding Space draws the base alone, in any mode', async () => {
    const { ws } = await withPair()
    for (const mode of ['difference', 'normal', 'blink'] as const) {
      ws.overlay.setMode(mode)
      ws.state.baseOnly = true
      await vi.advanceTimersByTimeAsync(FRAME)
      expect(painted().at(-1)).toBe(false)
      ws.state.baseOnly = false
      await vi.advanceTimersByTimeAsync(FRAME)
      expect(painted().at(-1)).toBe(true)
    }
  })

  it('after input pauses, paints the view anew band by band and shows it whole in one frame; input meanwhile abandons it', async () => {
    const { ws, viewport } = await withPair()
    const onScreen = viewport.querySelector('canvas') as HTMLCanvasElement
    const wheel = () => ws.navigation.onWheel(new WheelEvent('wheel', { deltaY: -100, clientX: 300, clientY: 200 }))
    // Rows of the viewport (700 device px high) each band covers, in order.
    const bands = () => paint.mock.calls.map((call) => call[5])
    const whole = rowBands(1000, 700)
    expect(whole.length).toBeGreaterThan(1)

    // Painting takes time: the clock moves on at every reading.
    let now = 0
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 1.5))

    wheel()
    await vi.advanceTimersByTimeAsync(SETTLE_MS - 1)
    expect(paint).not.toHaveBeenCalled()
    expect(onScreen.style.transform).toMatch(/scale/)
    // The first task paints some bands; input then abandons the rest.
    await vi.advanceTimersToNextTimerAsync()
    const first = bands().length
    expect(first).toBeGreaterThan(0)
    expect(first).toBeLessThan(whole.length)
    expect(bands()).toEqual(whole.slice(0, first))
    wheel()
    await vi.advanceTimersByTimeAsync(SETTLE_MS - 10)
    expect(bands()).toHaveLength(first)
    expect(copies).not.toHaveBeenCalled()
    expect(onScreen.style.transform).toMatch(/scale/)

    paint.mockClear()
    await vi.advanceTimersByTimeAsync(30 * FRAME)
    // Every band once, top down, into the spare canvas at the view as it
    // stopped; then one copy onto the canvas shown, no longer moved.
    expect(bands()).toEqual(whole)
    expect(paint.mock.calls.every((call) => call[0].canvas !== onScreen)).toBe(true)
    expect(paint.mock.calls.every((call) => (call[1] as OverlayScene).view.scale === ws.state.view.scale)).toBe(true)
    expect(copies).toHaveBeenCalledTimes(1)
    expect((copies.mock.instances[0] as CanvasRenderingContext2D).canvas).toBe(onScreen)
    expect(onScreen.style.transform).toBe('')
  })

  it('a layer loads its image only when the page holds no picture of it, and keeps the size either way', async () => {
    const m = mountApp()
    mounted.push(m.wrapper)
    const picture = { bitmap: { width: 40, height: 30, close: vi.fn() } as unknown as ImageBitmap, thumbnail: new Blob() }
    const withPicture = storePng(new Uint8Array([1]), picture)
    const without = storePng(new Uint8Array([2]))
    ;(flattenImage as Mock).mockResolvedValueOnce({ url: withPicture, width: 40, height: 30 })
    await m.ws.intake.loadImage(imageFile(), 'base')
    ;(flattenImage as Mock).mockResolvedValueOnce({ url: without, width: 50, height: 20 })
    await m.ws.intake.loadImage(imageFile(), 'compare')
    await vi.advanceTimersByTimeAsync(FRAME)
    const layer = (id: string) => {
      const img = m.wrapper.find(`#${id}`).element as HTMLImageElement
      return [img.getAttribute('src'), img.dataset.image, img.getAttribute('width'), img.getAttribute('height')]
    }
    expect(layer('layer-base')).toEqual([null, withPicture, '40', '30'])
    expect(layer('layer-compare')).toEqual([without, without, '50', '20'])
    expect(paint.mock.calls.at(-1)![1].base).toBe(picture.bitmap)
    unmountAll(mounted)
    releaseImage(withPicture)
    releaseImage(without)
  })
})
