import { afterEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { flattenImage } from '../intake/flatten'
import { imageFile, mountApp, settle, unmountAll, watchRenders, withProps } from '../testSupport'

vi.mock('../native/bridge', () => ({ invoke: vi.fn() }))
vi.mock('../intake/flatten', () => ({ flattenImage: vi.fn() }))

const mounted: VueWrapper[] = []
function setup(viewportSize?: { width: number; height: number }) {
  const m = mountApp(viewportSize)
  mounted.push(m.wrapper)
  return m
}
afterEach(() => unmountAll(mounted))

async function loadBase(m: ReturnType<typeof setup>, width: number, height: number) {
  ;(flattenImage as Mock).mockResolvedValueOnce({ url: 'data:image/png;base64,QkFTRQ==', width, height })
  await m.ws.intake.loadImage(imageFile(), 'base')
  await settle()
}

describe('navigation', () => {
  it('resetView centres a 4000 x 3000 base in a 1000 x 700 viewport and resets the panels', async () => {
    const m = setup({ width: 1000, height: 700 })
    await loadBase(m, 4000, 3000)
    expect(m.container.style.transform).toBe('translate(-1500px, -1150px) scale(1)')
    m.ws.state.view.scale = 3
    m.ws.state.layerAdjust.opacity = 90
    m.ws.state.filters.brightness = 150
    m.ws.overlay.setMode('blink')
    await m.wrapper.findAll('.controls button').find((b) => b.text() === '重置视图')!.trigger('click')
    expect(m.ws.state.view).toMatchObject({ x: -1500, y: -1150, scale: 1, isDragging: false })
    expect(m.ws.state.layerAdjust.opacity).toBe(50)
    expect(m.ws.state.filters).toEqual({ contrast: 200, brightness: 100, invert: false, grayscale: false })
  })

  it('resetView with an empty base slot puts the container at the corner', () => {
    const { ws, container } = setup()
    Object.assign(ws.state.view, { x: 33, y: 44, scale: 2 })
    ws.navigation.resetView()
    expect(container.style.transform).toBe('translate(0px, 0px) scale(1)')
  })

  it('wheel steps zoom about the pointer; a horizontal wheel zooms in', async () => {
    const { viewport, ws, container } = setup()
    vi.spyOn(viewport, 'getBoundingClientRect').mockReturnValue({ left: 240, top: 50 } as DOMRect)
    const wheel = (deltaY: number) =>
      viewport.dispatchEvent(withProps(new WheelEvent('wheel', { deltaY, bubbles: true, cancelable: true }), { clientX: 340, clientY: 150 }))
    expect(wheel(0)).toBe(false) // default suppressed
    expect(ws.state.view.scale).toBeCloseTo(1.1, 12)
    // pointer at (100, 100) in the viewport stays over container point (100, 100)
    expect(ws.state.view.x).toBeCloseTo(-10, 9)
    expect(ws.state.view.y).toBeCloseTo(-10, 9)
    expect(container.style.transform).toBe(`translate(${ws.state.view.x}px, ${ws.state.view.y}px) scale(${ws.state.view.scale})`)
    wheel(120)
    expect(ws.state.view.scale).toBeCloseTo(0.99, 12)
  })

  it('pans with the primary button only, until any release anywhere', async () => {
    const { wrapper, viewport, ws, container } = setup()
    const down = (button: number, pageX: number, pageY: number) =>
      viewport.dispatchEvent(withProps(new MouseEvent('mousedown', { button, bubbles: true }), { pageX, pageY }))
    const move = (pageX: number, pageY: number) => {
      const e = withProps(new MouseEvent('mousemove', { bubbles: true, cancelable: true }), { pageX, pageY })
      document.body.dispatchEvent(e)
      return e
    }

    down(2, 10, 10)
    expect(move(50, 50).defaultPrevented).toBe(false)
    expect(container.style.transform).toBe('')

    down(0, 400, 300)
    expect(viewport.style.cursor).toBe('grabbing')
    expect(move(430, 280).defaultPrevented).toBe(true)
    expect(container.style.transform).toBe('translate(30px, -20px) scale(1)')
    // over the sidebar too
    wrapper.get('.sidebar').element.dispatchEvent(withProps(new MouseEvent('mousemove', { bubbles: true }), { pageX: 100, pageY: 310 }))
    expect(ws.state.view).toMatchObject({ x: -300, y: 10 })

    window.dispatchEvent(new MouseEvent('mouseup', { button: 1 }))
    expect(viewport.style.cursor).toBe('grab')
    move(999, 999)
    expect(container.style.transform).toBe('translate(-300px, 10px) scale(1)')
  })

  it('pan and zoom write the transform without re-rendering the page', async () => {
    const { wrapper, viewport, ws } = setup()
    const rendered = watchRenders(wrapper)
    viewport.dispatchEvent(withProps(new MouseEvent('mousedown', { button: 0 }), { pageX: 0, pageY: 0 }))
    window.dispatchEvent(withProps(new MouseEvent('mousemove'), { pageX: 5, pageY: 5 }))
    viewport.dispatchEvent(new WheelEvent('wheel', { deltaY: -1, cancelable: true }))
    window.dispatchEvent(new MouseEvent('mouseup'))
    await wrapper.vm.$nextTick()
    expect(rendered()).toBe(false)
    // whereas a filter change does re-render
    ws.state.filters.contrast = 300
    await wrapper.vm.$nextTick()
    expect(rendered()).toBe(true)
  })
})
