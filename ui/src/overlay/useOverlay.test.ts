import { afterEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { flattenImage } from '../intake/flatten'
import { imageFile, mountApp, settle, unmountAll } from '../testSupport'

vi.mock('../native/bridge', () => ({ invoke: vi.fn() }))
vi.mock('../intake/flatten', () => ({ flattenImage: vi.fn() }))

const mounted: VueWrapper[] = []
function setup(viewportSize?: { width: number; height: number }) {
  const m = mountApp(viewportSize)
  mounted.push(m.wrapper)
  return m
}
afterEach(() => unmountAll(mounted))

describe('overlay', () => {
  it('setMode switches the class, the active button and invert only', async () => {
    const { wrapper, ws, container } = setup()
    ws.state.filters.contrast = 310
    ws.state.filters.grayscale = true
    ws.state.layerAdjust.x = 7
    await wrapper.findAll('.controls button')[2].trigger('click')
    expect(ws.state.overlayMode).toBe('blink')
    expect(container.className).toBe('mode-blink')
    expect(ws.state.filters).toEqual({ contrast: 310, brightness: 100, invert: false, grayscale: true })
    expect(ws.state.layerAdjust.x).toBe(7)

    ws.state.filters.invert = true // by hand in between
    ws.overlay.setMode('normal')
    expect(ws.state.filters.invert).toBe(false)
    ws.state.filters.invert = false
    ws.overlay.setMode('difference')
    expect(ws.state.filters.invert).toBe(true)
  })

  it('enables the opacity slider and applies opacity only in the normal mode', async () => {
    const { wrapper, ws } = setup()
    ;(flattenImage as Mock).mockResolvedValueOnce({ url: 'data:image/png;base64,Q01Q', width: 10, height: 10 })
    await ws.intake.loadImage(imageFile(), 'compare')
    ws.state.layerAdjust.opacity = 20
    await settle()
    const layer = () => wrapper.get('#layer-compare').element as HTMLElement
    expect(layer().style.opacity).toBe('1')
    ws.overlay.setMode('normal')
    await settle()
    expect(layer().style.opacity).toBe('0.2')
    const layerPanel = wrapper.findAll('.panel-section').find((p) => p.text().startsWith('位置微调'))!
    const opacityGroup = layerPanel.findAll('.control-group').at(-1)!
    expect((opacityGroup.element as HTMLElement).style.opacity).toBe('')
    expect(opacityGroup.get('input').attributes('disabled')).toBeUndefined()
  })

  it('places the compare layer by the layer adjustment', async () => {
    const { wrapper, ws } = setup()
    ;(flattenImage as Mock).mockResolvedValueOnce({ url: 'data:image/png;base64,Q01Q', width: 10, height: 10 })
    await ws.intake.loadImage(imageFile(), 'compare')
    Object.assign(ws.state.layerAdjust, { x: 10, y: -3.5, scale: 50 })
    await settle()
    expect((wrapper.get('#layer-compare').element as HTMLElement).style.transform).toBe('translate(10px, -3.5px) scale(0.5)')
  })

  it.each([
    { mode: 'difference', invert: true },
    { mode: 'blink', invert: false },
    { mode: 'normal', invert: false },
  ] as const)('resetFilters in $mode restores the defaults with invert $invert', ({ mode, invert }) => {
    const { ws } = setup()
    ws.overlay.setMode(mode)
    Object.assign(ws.state.filters, { contrast: 77, brightness: 250, grayscale: true, invert: !invert })
    ws.overlay.resetFilters()
    expect(ws.state.filters).toEqual({ contrast: 200, brightness: 100, grayscale: false, invert })
  })

  it('the two reset links reset their own panel', async () => {
    const { wrapper, ws } = setup()
    Object.assign(ws.state.filters, { contrast: 77, grayscale: true })
    Object.assign(ws.state.layerAdjust, { x: 5, y: 6, scale: 120, opacity: 80 })
    const links = wrapper.findAll('.reset-link')
    await links[1].trigger('click')
    expect(ws.state.layerAdjust).toEqual({ x: 0, y: 0, scale: 100, opacity: 50 })
    expect(ws.state.filters.contrast).toBe(77)
    await links[0].trigger('click')
    expect(ws.state.filters).toEqual({ contrast: 200, brightness: 100, invert: true, grayscale: false })
    // the slider follows the reset
    expect((wrapper.findAll('input[type="range"]')[0].element as HTMLInputElement).value).toBe('200')
  })
})
