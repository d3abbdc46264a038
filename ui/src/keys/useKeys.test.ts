import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { flattenImage, type FlatImage } from '../intake/flatten'
import { imageFile, mountApp, settle, unmountAll, watchRenders, withProps } from '../testSupport'

vi.mock('../native/bridge', () => ({ invoke: vi.fn() }))
vi.mock('../intake/flatten', () => ({ flattenImage: vi.fn() }))

const flatten = flattenImage as Mock<(file: Blob) => Promise<FlatImage>>

const mounted: VueWrapper[] = []
function setup(viewportSize?: { width: number; height: number }) {
  const m = mountApp(viewportSize)
  mounted.push(m.wrapper)
  return m
}
type M = ReturnType<typeof setup>

beforeEach(() => {
  flatten.mockReset()
  // each file flattens to a PNG named after it, of the size its name says ("x-40x30.png")
  flatten.mockImplementation(async (file) => {
    const name = (file as File).name
    const [, w, h] = /-(\d+)x(\d+)/.exec(name) ?? [null, '40', '30']
    return { url: `data:image/png;base64,${btoa(name)}`, width: Number(w), height: Number(h) }
  })
})
afterEach(() => {
  unmountAll(mounted)
  vi.restoreAllMocks()
})

interface Press {
  shift?: boolean
  ctrl?: boolean
  repeat?: boolean
  on?: EventTarget
}

// A key press as the page receives it: keydown at the focused element (or
// the page), bubbling to the window. Returns whether the page took it.
function press(key: string, { shift = false, ctrl = false, repeat = false, on = document.activeElement ?? document.body }: Press = {}) {
  const event = withProps(new KeyboardEvent('keydown', { key, shiftKey: shift, ctrlKey: ctrl, bubbles: true, cancelable: true }), { repeat })
  on.dispatchEvent(event)
  return event.defaultPrevented
}

function release(key: string, on: EventTarget = document.activeElement ?? document.body) {
  on.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, cancelable: true }))
}

async function load(m: M, slot: 'base' | 'compare', name: string) {
  await m.ws.intake.loadImage(imageFile(name), slot)
  await settle()
}

const readout = (m: M) => m.wrapper.get('.zoom-readout').text()
const compareHidden = (m: M) => (m.wrapper.get('#layer-compare').element as HTMLElement).style.visibility === 'hidden'

describe('keys acting on the layer and the mode', () => {
  it.each([
    { keys: [['ArrowRight'], ['ArrowRight'], ['ArrowDown', true]], want: { x: 2, y: 10 } },
    { keys: [['ArrowLeft', true], ['ArrowUp'], ['ArrowLeft']], want: { x: -11, y: -1 } },
  ] as { keys: [string, boolean?][]; want: { x: number; y: number } }[])('arrows nudge the compare layer: $want', async ({ keys, want }) => {
    const m = setup()
    for (const [key, shift] of keys) expect(press(key, { shift })).toBe(true)
    expect(m.ws.state.layerAdjust).toEqual({ ...want, scale: 100, opacity: 50 })
    await settle()
    // the sliders follow
    const [sx, sy] = m.wrapper.findAll('input[type="range"]').slice(2, 4)
    expect([(sx.element as HTMLInputElement).value, (sy.element as HTMLInputElement).value]).toEqual([String(want.x), String(want.y)])
  })

  it('the nudge stops at the sliders\' ends', () => {
    const { ws } = setup()
    Object.assign(ws.state.layerAdjust, { x: 295, y: -298 })
    press('ArrowRight', { shift: true })
    press('ArrowUp', { shift: true })
    expect([ws.state.layerAdjust.x, ws.state.layerAdjust.y]).toEqual([300, -300])
    press('ArrowRight')
    expect(ws.state.layerAdjust.x).toBe(300)
    press('ArrowLeft')
    expect(ws.state.layerAdjust.x).toBe(299)
  })

  it('1, 2, 3 switch the mode as its buttons do', () => {
    const { ws, wrapper } = setup()
    ws.state.filters.contrast = 321
    for (const [key, mode, invert] of [['2', 'blink', false], ['3', 'normal', false], ['1', 'difference', true]] as const) {
      expect(press(key)).toBe(true)
      expect(ws.state.overlayMode).toBe(mode)
      expect(ws.state.filters).toEqual({ contrast: 321, brightness: 100, invert, grayscale: false })
    }
    expect(wrapper.findAll('.controls button').slice(1, 4).map((b) => b.classes()[0])).toEqual(['active', 'secondary', 'secondary'])
  })

  it('a focused slider keeps its keys; Escape hands them back to the page', async () => {
    const m = setup()
    const slider = m.wrapper.findAll('input[type="range"]')[2].element as HTMLInputElement
    slider.focus()
    for (const key of ['ArrowRight', 'ArrowLeft', 'ArrowUp', 'Home', 'End', 'PageUp']) {
      expect(press(key), key).toBe(false)
    }
    expect(press('ArrowDown', { shift: true })).toBe(false)
    expect(m.ws.state.layerAdjust).toEqual({ x: 0, y: 0, scale: 100, opacity: 50 })
    // keys the slider does not use still work
    expect(press('2')).toBe(true)
    expect(m.ws.state.overlayMode).toBe('blink')
    expect(press('Escape')).toBe(true)
    expect(document.activeElement).not.toBe(slider)
    press('ArrowRight')
    expect(m.ws.state.layerAdjust.x).toBe(1)
  })

  it.each([
    { what: 'a button', find: (m: M) => m.wrapper.findAll('.controls button')[2].element },
    { what: 'a check box', find: (m: M) => m.wrapper.get('input[type="checkbox"]').element },
  ])('a focused $what keeps Space and Enter; the arrows still nudge', async ({ find }) => {
    const m = setup()
    await load(m, 'compare', 'c.png')
    const control = find(m) as HTMLElement
    control.focus()
    expect(press(' ')).toBe(false)
    expect(press('Enter')).toBe(false)
    await settle()
    expect(compareHidden(m)).toBe(false)
    expect(press('ArrowRight')).toBe(true)
    expect(m.ws.state.layerAdjust.x).toBe(1)
  })

  it('a text field keeps every key', () => {
    const m = setup()
    const field = document.createElement('input')
    document.body.append(field)
    try {
      field.focus()
      for (const [key, ctrl] of [['1', false], ['ArrowLeft', false], [' ', false], ['0', false], ['+', false], ['z', true], ['o', true], ['F1', false], ['c', false], ['x', false], ['m', false], ['l', false]] as const) {
        expect(press(key, { ctrl }), key).toBe(false)
      }
      expect(m.ws.state.overlayMode).toBe('difference')
      expect(m.ws.state.layerAdjust.x).toBe(0)
      expect(m.ws.state.baseOnly).toBe(false)
      expect(m.ws.state.helpOpen).toBe(false)
    } finally {
      field.remove()
    }
  })

  it('a key another handler already took is left alone', () => {
    const { ws } = setup()
    const taker = (e: Event) => e.preventDefault()
    document.body.addEventListener('keydown', taker)
    try {
      press('3')
      expect(ws.state.overlayMode).toBe('difference')
    } finally {
      document.body.removeEventListener('keydown', taker)
    }
  })
})

describe('Space held: the base image alone', () => {
  it('hides the compare layer until Space is released; the held key\'s repeats change nothing', async () => {
    const m = setup()
    await load(m, 'base', 'b.png')
    await load(m, 'compare', 'c.png')
    expect(press(' ')).toBe(true)
    await settle()
    expect(compareHidden(m)).toBe(true)
    for (let i = 0; i < 5; i++) expect(press(' ', { repeat: true })).toBe(true)
    await settle()
    expect(compareHidden(m)).toBe(true)
    release(' ')
    await settle()
    expect(compareHidden(m)).toBe(false)
    // the layer keeps its own style meanwhile
    expect((m.wrapper.get('#layer-compare').element as HTMLElement).style.transform).toBe('translate(0px, 0px) scale(1)')
  })

  it('the window losing the keyboard shows the compare layer again', async () => {
    const m = setup()
    await load(m, 'compare', 'c.png')
    press(' ')
    await settle()
    expect(compareHidden(m)).toBe(true)
    window.dispatchEvent(new Event('blur'))
    await settle()
    expect(compareHidden(m)).toBe(false)
    // the release that arrives later, if any, changes nothing
    release(' ')
    await settle()
    expect(compareHidden(m)).toBe(false)
  })
})

describe('zoom keys, fit and the readout', () => {
  it('+ and − zoom by the wheel\'s step about the viewport\'s centre; the readout follows', () => {
    const m = setup({ width: 1000, height: 700 })
    expect(readout(m)).toBe('100%')
    Object.assign(m.ws.state.view, { x: 100, y: -50 })
    // the container point at the centre stays there
    const cx = (500 - 100) / 1
    const cy = (350 + 50) / 1
    expect(press('+', { shift: true })).toBe(true)
    expect(m.ws.state.view.scale).toBeCloseTo(1.1, 12)
    expect(m.ws.state.view.x + m.ws.state.view.scale * cx).toBeCloseTo(500, 9)
    expect(m.ws.state.view.y + m.ws.state.view.scale * cy).toBeCloseTo(350, 9)
    expect(readout(m)).toBe('110%')
    expect(m.container.style.transform).toBe(`translate(${m.ws.state.view.x}px, ${m.ws.state.view.y}px) scale(${m.ws.state.view.scale})`)
    press('-')
    expect(m.ws.state.view.scale).toBeCloseTo(0.99, 12)
    expect(readout(m)).toBe('99%')
    for (let i = 0; i < 40; i++) press('-', { repeat: true })
    expect(m.ws.state.view.scale).toBe(0.1)
    expect(readout(m)).toBe('10%')
  })

  it('0 and "适合窗口" fit the whole base image, centred, and change nothing else', async () => {
    const m = setup({ width: 1000, height: 700 })
    const fitButton = m.wrapper.findAll('.controls button').find((b) => b.text() === '适合窗口')!
    // beside "重置视图"
    const labels = m.wrapper.findAll('.controls button').map((b) => b.text())
    expect(labels.indexOf('适合窗口')).toBe(labels.indexOf('重置视图') + 1)
    expect(fitButton.attributes('disabled')).toBeDefined()
    press('0')
    expect(m.ws.state.view.scale).toBe(1)

    await load(m, 'base', 'page-2480x3508.png')
    await load(m, 'compare', 'scan-2480x3508.png')
    Object.assign(m.ws.state.layerAdjust, { x: 7, opacity: 80 })
    m.ws.state.filters.contrast = 250
    m.ws.overlay.setMode('normal')
    expect(fitButton.attributes('disabled')).toBeUndefined()
    const scale = 700 / 3508
    for (const act of [() => press('0'), () => fitButton.trigger('click')]) {
      Object.assign(m.ws.state.view, { x: 3, y: 4, scale: 3 })
      await act()
      expect(m.ws.state.view.scale).toBeCloseTo(scale, 12)
      expect(m.ws.state.view.x).toBeCloseTo((1000 - 2480 * scale) / 2, 9)
      expect(m.ws.state.view.y).toBeCloseTo(0, 9)
      expect(m.container.style.transform).toBe(`translate(${m.ws.state.view.x}px, ${m.ws.state.view.y}px) scale(${m.ws.state.view.scale})`)
      expect(readout(m)).toBe('20%')
      expect(m.ws.state.layerAdjust).toEqual({ x: 7, y: 0, scale: 100, opacity: 80 })
      expect(m.ws.state.filters).toEqual({ contrast: 250, brightness: 100, invert: false, grayscale: false })
      expect(m.ws.state.overlayMode).toBe('normal')
    }
  })

  it('the readout sits in the viewport, outside the filtered container, and follows wheel and reset without re-rendering', async () => {
    const m = setup()
    const el = m.wrapper.get('.zoom-readout').element
    expect(el.parentElement).toBe(m.viewport)
    expect(m.container.contains(el)).toBe(false)
    const rendered = watchRenders(m.wrapper)
    vi.spyOn(m.viewport, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0 } as DOMRect)
    m.viewport.dispatchEvent(new WheelEvent('wheel', { deltaY: -1, cancelable: true }))
    m.viewport.dispatchEvent(new WheelEvent('wheel', { deltaY: -1, cancelable: true }))
    expect(readout(m)).toBe('121%')
    press('+')
    expect(readout(m)).toBe('133%')
    await m.wrapper.vm.$nextTick()
    expect(rendered()).toBe(false)
    m.ws.navigation.resetView()
    expect(readout(m)).toBe('100%')
  })
})

describe('Ctrl+O, the chooser of the active slot', () => {
  // Which slot's file input is clicked, if any; the click also selects the slot.
  async function chooserOpened(m: M) {
    const clicked: string[] = []
    for (const [slot, box] of [['base', 0], ['compare', 1]] as const) {
      const input = m.wrapper.findAll('.upload-box')[box].get('input[type="file"]').element as HTMLInputElement
      vi.spyOn(input, 'click').mockImplementation(() => {
        clicked.push(slot)
        input.dispatchEvent(new MouseEvent('click', { bubbles: true }))
      })
    }
    expect(press('o', { ctrl: true })).toBe(true)
    await settle()
    return clicked
  }

  it.each([
    { state: 'both empty, base highlighted', fill: [], active: null, opens: ['base'] },
    { state: 'both empty, compare highlighted', fill: [], active: 'compare', opens: ['compare'] },
    { state: 'base filled and highlighted', fill: ['base'], active: 'base', opens: ['compare'] },
    { state: 'compare filled and highlighted', fill: ['compare'], active: 'compare', opens: ['base'] },
    { state: 'both filled', fill: ['base', 'compare'], active: null, opens: [] },
  ] as const)('$state: opens $opens', async ({ fill, active, opens }) => {
    const m = setup()
    for (const slot of fill) await load(m, slot, `${slot}.png`)
    if (active) m.ws.state.activeSlot = active
    const before = m.ws.state.activeSlot
    expect(await chooserOpened(m)).toEqual(opens)
    // as the slot's own button does: the slot becomes the active one
    expect(m.ws.state.activeSlot).toBe(opens[0] ?? before)
  })

  it('a held Ctrl+O opens one chooser', async () => {
    const m = setup()
    const input = m.wrapper.findAll('.upload-box')[0].get('input[type="file"]').element as HTMLInputElement
    const click = vi.spyOn(input, 'click').mockImplementation(() => {})
    press('o', { ctrl: true })
    press('o', { ctrl: true, repeat: true })
    press('o', { ctrl: true, repeat: true })
    expect(click).toHaveBeenCalledTimes(1)
  })
})

describe('the key overlay', () => {
  it.each([
    { opens: 'F1', closes: 'Escape' },
    { opens: '?', closes: 'a click' },
  ])('$opens opens it, $closes closes it', async ({ opens, closes }) => {
    const m = setup()
    expect(m.wrapper.find('.key-help').exists()).toBe(false)
    expect(press(opens, { shift: opens === '?' })).toBe(true)
    await settle()
    const overlay = m.wrapper.get('.key-help')
    expect(overlay.get('.panel-title').text()).toBe('键盘快捷键')
    const lines = overlay.findAll('dt').map((dt, i) => `${dt.text()} ${overlay.findAll('dd')[i].text()}`)
    expect(lines).toEqual([
      '← ↑ → ↓ 顶层移动 1 像素',
      'Shift + 方向键 顶层移动 10 像素',
      '1 / 2 / 3 / 4 / 5 叠图差值 / 快速闪烁 / 透明度 / 卷帘 / 并排',
      '按住空格 只看底图',
      '+ / − 放大 / 缩小',
      '0 适合窗口',
      '[ / ] 卷帘分界线左移 / 右移',
      'N / Shift+N 下一处 / 上一处差异',
      'C 当前差异标为已核对（再按一次恢复未核对）',
      'X 当前差异标为需修改（再按一次恢复未核对）',
      'M 编辑当前差异的备注（Enter 保留，Esc 放弃）',
      'L 显示 / 隐藏复核列表',
      'Shift + 拖动 框选忽略区域（或点“框选忽略”后拖动）',
      'PageUp / PageDown 文档上一页 / 下一页（两侧一起）',
      'J / Shift+J 下一个 / 上一个有差异的页面（比较全部页面后）',
      'Ctrl+O 打开本地文件',
      'Ctrl+Z 撤销对齐',
      '? / F1 快捷键说明',
      'Esc 关闭说明、取消对齐，或让控件交出焦点',
    ])
    if (closes === 'Escape') press('Escape')
    else await overlay.get('dd').trigger('click')
    await settle()
    expect(m.wrapper.find('.key-help').exists()).toBe(false)
  })
})
