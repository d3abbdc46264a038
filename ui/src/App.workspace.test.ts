import { afterEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { flattenImage } from './flatten'
import { imageFile, mountApp, settle, unmountAll, withProps } from './testSupport'

vi.mock('./bridge', () => ({ invoke: vi.fn() }))
vi.mock('./flatten', () => ({ flattenImage: vi.fn() }))

const mounted: VueWrapper[] = []
function setup(viewportSize?: { width: number; height: number }) {
  const m = mountApp(viewportSize)
  mounted.push(m.wrapper)
  return m
}
afterEach(() => unmountAll(mounted))

async function loadBase(m: ReturnType<typeof setup>, width: number, height: number) {
  ;(flattenImage as Mock).mockResolvedValueOnce({ url: 'data:image/png;base64,QkFTRQ==', width, height })
  await m.vm.loadImage(imageFile(), 'base')
  await settle()
}

describe('start state', () => {
  it('shows the empty workspace with its defaults', () => {
    const { wrapper, vm, container } = setup()
    const status = wrapper.get('#status-msg')
    expect(status.text()).toBe('')
    expect((status.element as HTMLElement).style.opacity).toBe('0')
    expect(status.get('.spinner').classes()).not.toContain('show')

    const boxes = wrapper.findAll('.upload-box')
    expect(boxes[0].classes()).toContain('active-box')
    expect(boxes[1].classes()).not.toContain('active-box')

    const modeButtons = wrapper.findAll('.controls button').slice(1, 4)
    expect(modeButtons.map((b) => [b.text(), b.classes().join(' ')])).toEqual([
      ['叠图差值', 'active'],
      ['快速闪烁', 'secondary'],
      ['透明度', 'secondary'],
    ])
    expect(wrapper.get('.magic-btn').attributes('disabled')).toBeDefined()
    expect(wrapper.get('.magic-btn').text()).toBe('✨ 自动对齐')

    const layerPanel = wrapper.findAll('.panel-section').find((p) => p.text().startsWith('位置微调'))!
    const opacityGroup = layerPanel.findAll('.control-group').at(-1)!
    expect(opacityGroup.text()).toContain('透明度')
    expect((opacityGroup.element as HTMLElement).style.opacity).toBe('0.3')
    expect(opacityGroup.get('input').attributes('disabled')).toBeDefined()

    expect(container.classList.contains('mode-difference')).toBe(true)
    expect(container.style.width).toBe('0px')
    expect(container.style.height).toBe('0px')
    expect(container.style.transform).toBe('')
    expect(vm.filters).toEqual({ contrast: 200, brightness: 100, invert: true, grayscale: false })
    expect(wrapper.find('#overlay-canvas').exists()).toBe(true)
    expect(wrapper.find('#layer-base').exists()).toBe(false)
    expect(wrapper.find('#layer-compare').exists()).toBe(false)
  })

  it('shows each slider value in its shortest form with its suffix', async () => {
    const { wrapper, vm } = setup()
    vm.layerAdjust.scale = 100.1
    vm.layerAdjust.x = -12
    await wrapper.vm.$nextTick()
    const labels = wrapper.findAll('.control-label').map((l) => l.text())
    expect(labels).toEqual([
      '对比度 (Contrast)200%',
      '亮度 (Brightness)100%',
      '水平位移 X-12',
      '垂直位移 Y0',
      '缩放比例100.1%',
      '透明度50%',
      '容差 (Tolerance)32',
    ])
  })

  it('sliders write their field on every movement', async () => {
    const { wrapper, vm } = setup()
    const sliders = wrapper.findAll('input[type="range"]')
    await sliders[4].setValue('57.3')
    expect(vm.layerAdjust.scale).toBe(57.3)
    await sliders[0].setValue('350')
    expect(vm.filters.contrast).toBe(350)
  })
})

describe('overlay', () => {
  it('setMode switches the class, the active button and invert only', async () => {
    const { wrapper, vm, container } = setup()
    vm.filters.contrast = 310
    vm.filters.grayscale = true
    vm.layerAdjust.x = 7
    await wrapper.findAll('.controls button')[2].trigger('click')
    expect(vm.overlayMode).toBe('blink')
    expect(container.className).toBe('mode-blink')
    expect(vm.filters).toEqual({ contrast: 310, brightness: 100, invert: false, grayscale: true })
    expect(vm.layerAdjust.x).toBe(7)

    vm.filters.invert = true // by hand in between
    vm.setMode('normal')
    expect(vm.filters.invert).toBe(false)
    vm.filters.invert = false
    vm.setMode('difference')
    expect(vm.filters.invert).toBe(true)
  })

  it('enables the opacity slider and applies opacity only in the normal mode', async () => {
    const { wrapper, vm } = setup()
    ;(flattenImage as Mock).mockResolvedValueOnce({ url: 'data:image/png;base64,Q01Q', width: 10, height: 10 })
    await vm.loadImage(imageFile(), 'compare')
    vm.layerAdjust.opacity = 20
    await settle()
    const layer = () => wrapper.get('#layer-compare').element as HTMLElement
    expect(layer().style.opacity).toBe('1')
    vm.setMode('normal')
    await settle()
    expect(layer().style.opacity).toBe('0.2')
    const layerPanel = wrapper.findAll('.panel-section').find((p) => p.text().startsWith('位置微调'))!
    const opacityGroup = layerPanel.findAll('.control-group').at(-1)!
    expect((opacityGroup.element as HTMLElement).style.opacity).toBe('')
    expect(opacityGroup.get('input').attributes('disabled')).toBeUndefined()
  })

  it('places the compare layer by the layer adjustment', async () => {
    const { wrapper, vm } = setup()
    ;(flattenImage as Mock).mockResolvedValueOnce({ url: 'data:image/png;base64,Q01Q', width: 10, height: 10 })
    await vm.loadImage(imageFile(), 'compare')
    Object.assign(vm.layerAdjust, { x: 10, y: -3.5, scale: 50 })
    await settle()
    expect((wrapper.get('#layer-compare').element as HTMLElement).style.transform).toBe('translate(10px, -3.5px) scale(0.5)')
  })

  it.each([
    { mode: 'difference', invert: true },
    { mode: 'blink', invert: false },
    { mode: 'normal', invert: false },
  ] as const)('resetFilters in $mode restores the defaults with invert $invert', ({ mode, invert }) => {
    const { vm } = setup()
    vm.setMode(mode)
    Object.assign(vm.filters, { contrast: 77, brightness: 250, grayscale: true, invert: !invert })
    vm.resetFilters()
    expect(vm.filters).toEqual({ contrast: 200, brightness: 100, grayscale: false, invert })
  })

  it('the two reset links reset their own panel', async () => {
    const { wrapper, vm } = setup()
    Object.assign(vm.filters, { contrast: 77, grayscale: true })
    Object.assign(vm.layerAdjust, { x: 5, y: 6, scale: 120, opacity: 80 })
    const links = wrapper.findAll('.reset-link')
    await links[1].trigger('click')
    expect(vm.layerAdjust).toEqual({ x: 0, y: 0, scale: 100, opacity: 50 })
    expect(vm.filters.contrast).toBe(77)
    await links[0].trigger('click')
    expect(vm.filters).toEqual({ contrast: 200, brightness: 100, invert: true, grayscale: false })
    // the slider follows the reset
    expect((wrapper.findAll('input[type="range"]')[0].element as HTMLInputElement).value).toBe('200')
  })
})

describe('navigation', () => {
  it('resetView centres a 4000 x 3000 base in a 1000 x 700 viewport and resets the panels', async () => {
    const m = setup({ width: 1000, height: 700 })
    await loadBase(m, 4000, 3000)
    expect(m.container.style.transform).toBe('translate(-1500px, -1150px) scale(1)')
    m.vm.view.scale = 3
    m.vm.layerAdjust.opacity = 90
    m.vm.filters.brightness = 150
    m.vm.setMode('blink')
    await m.wrapper.findAll('.controls button')[4].trigger('click')
    expect(m.vm.view).toMatchObject({ x: -1500, y: -1150, scale: 1, isDragging: false })
    expect(m.vm.layerAdjust.opacity).toBe(50)
    expect(m.vm.filters).toEqual({ contrast: 200, brightness: 100, invert: false, grayscale: false })
  })

  it('resetView with an empty base slot puts the container at the corner', () => {
    const { vm, container } = setup()
    Object.assign(vm.view, { x: 33, y: 44, scale: 2 })
    vm.resetView()
    expect(container.style.transform).toBe('translate(0px, 0px) scale(1)')
  })

  it('wheel steps zoom about the pointer; a horizontal wheel zooms in', async () => {
    const { viewport, vm, container } = setup()
    vi.spyOn(viewport, 'getBoundingClientRect').mockReturnValue({ left: 240, top: 50 } as DOMRect)
    const wheel = (deltaY: number) =>
      viewport.dispatchEvent(withProps(new WheelEvent('wheel', { deltaY, bubbles: true, cancelable: true }), { clientX: 340, clientY: 150 }))
    expect(wheel(0)).toBe(false) // default suppressed
    expect(vm.view.scale).toBeCloseTo(1.1, 12)
    // pointer at (100, 100) in the viewport stays over container point (100, 100)
    expect(vm.view.x).toBeCloseTo(-10, 9)
    expect(vm.view.y).toBeCloseTo(-10, 9)
    expect(container.style.transform).toBe(`translate(${vm.view.x}px, ${vm.view.y}px) scale(${vm.view.scale})`)
    wheel(120)
    expect(vm.view.scale).toBeCloseTo(0.99, 12)
  })

  it('pans with the primary button only, until any release anywhere', async () => {
    const { wrapper, viewport, vm, container } = setup()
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
    expect(vm.view).toMatchObject({ x: -300, y: 10 })

    window.dispatchEvent(new MouseEvent('mouseup', { button: 1 }))
    expect(viewport.style.cursor).toBe('grab')
    move(999, 999)
    expect(container.style.transform).toBe('translate(-300px, 10px) scale(1)')
  })

  it('pan and zoom write the transform without re-rendering the page', async () => {
    const { wrapper, viewport, vm } = setup()
    const tree = vm.$.subTree
    viewport.dispatchEvent(withProps(new MouseEvent('mousedown', { button: 0 }), { pageX: 0, pageY: 0 }))
    window.dispatchEvent(withProps(new MouseEvent('mousemove'), { pageX: 5, pageY: 5 }))
    viewport.dispatchEvent(new WheelEvent('wheel', { deltaY: -1, cancelable: true }))
    window.dispatchEvent(new MouseEvent('mouseup'))
    await wrapper.vm.$nextTick()
    expect(vm.$.subTree).toBe(tree)
    // whereas a filter change does re-render
    vm.filters.contrast = 300
    await wrapper.vm.$nextTick()
    expect(vm.$.subTree).not.toBe(tree)
  })
})
