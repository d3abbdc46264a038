import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { mountApp, unmountAll } from './testSupport'

vi.mock('./native/bridge', () => ({ invoke: vi.fn() }))
vi.mock('./intake/flatten', () => ({ flattenImage: vi.fn() }))

const mounted: VueWrapper[] = []
function setup(viewportSize?: { width: number; height: number }) {
  const m = mountApp(viewportSize)
  mounted.push(m.wrapper)
  return m
}
afterEach(() => unmountAll(mounted))

describe('start state', () => {
  it('shows the empty workspace with its defaults', () => {
    const { wrapper, ws, container } = setup()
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
    expect(ws.state.filters).toEqual({ contrast: 200, brightness: 100, invert: true, grayscale: false })
    expect(wrapper.find('#overlay-canvas').exists()).toBe(true)
    expect(wrapper.find('#layer-base').exists()).toBe(false)
    expect(wrapper.find('#layer-compare').exists()).toBe(false)
  })

  it('shows each slider value in its shortest form with its suffix', async () => {
    const { wrapper, ws } = setup()
    ws.state.layerAdjust.scale = 100.1
    ws.state.layerAdjust.x = -12
    await wrapper.vm.$nextTick()
    const labels = wrapper.findAll('.control-label').map((l) => l.text())
    expect(labels).toEqual([
      '对比度 (Contrast)200%',
      '亮度 (Brightness)100%',
      '水平位移 X-12',
      '垂直位移 Y0',
      '缩放比例100.1%',
      '透明度50%',
      '容差 (Tolerance)10',
    ])
  })

  it('sliders write their field on every movement', async () => {
    const { wrapper, ws } = setup()
    const sliders = wrapper.findAll('input[type="range"]')
    await sliders[4].setValue('57.3')
    expect(ws.state.layerAdjust.scale).toBe(57.3)
    await sliders[0].setValue('350')
    expect(ws.state.filters.contrast).toBe(350)
  })

  it('names the build\'s version, the one of the top-level CMakeLists.txt', () => {
    const cmake = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), '../../CMakeLists.txt'), 'utf8')
    const version = /project\(\s*Ornivo\s+VERSION\s+(\d+\.\d+\.\d+)/.exec(cmake)![1]
    const { wrapper } = setup()
    expect(wrapper.get('.info-text-info').text()).toBe(`Ornivo 叠图校对 · 版本 ${version}`)
  })
})
