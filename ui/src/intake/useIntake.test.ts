import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { flattenImage, type FlatImage } from './flatten'
import { deferred, fileItem, imageFile, mountApp, pasteEvent, settle, unmountAll } from '../testSupport'

vi.mock('../native/bridge', () => ({ invoke: vi.fn() }))
vi.mock('./flatten', () => ({ flattenImage: vi.fn() }))

const flatten = flattenImage as Mock<(file: Blob) => Promise<FlatImage>>
const png = (tag: string, width = 40, height = 30): FlatImage => ({ url: `data:image/png;base64,${btoa(tag)}`, width, height })

const mounted: VueWrapper[] = []
function setup() {
  const m = mountApp()
  mounted.push(m.wrapper)
  return m
}
beforeEach(() => {
  flatten.mockReset()
  // each file flattens to a PNG named after it
  flatten.mockImplementation(async (file) => png((file as File).name))
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  unmountAll(mounted)
  vi.restoreAllMocks()
})

describe('loadImage', () => {
  it('shows the spinner at once, then places a base image, records its size and resets the view', async () => {
    const { ws, container } = setup()
    Object.assign(ws.state.layerAdjust, { x: 9, opacity: 70 })
    ws.state.filters.grayscale = true
    const done = ws.intake.loadImage(imageFile('p.png'), 'base')
    expect(ws.state.status).toMatchObject({ text: '正在处理图片...', loading: true, visible: true })
    await done
    await settle()
    expect(ws.state.baseImage).toBe(png('p.png').url)
    expect(ws.state.baseSize).toEqual({ width: 40, height: 30 })
    expect(ws.state.status).toMatchObject({ text: '图片处理完成', loading: false })
    expect(container.style.transform).toBe('translate(480px, 335px) scale(1)')
    expect(container.style.width).toBe('40px')
    expect(ws.state.layerAdjust).toEqual({ x: 0, y: 0, scale: 100, opacity: 50 })
    expect(ws.state.filters.grayscale).toBe(false)
  })

  it('places a compare image without touching view, filters or the layer adjustment', async () => {
    const { ws, container, wrapper } = setup()
    Object.assign(ws.state.layerAdjust, { x: 9, opacity: 70 })
    ws.state.filters.contrast = 123
    await ws.intake.loadImage(imageFile('c.png'), 'compare')
    await settle()
    expect(ws.state.compareImage).toBe(png('c.png').url)
    expect(ws.state.baseSize).toEqual({ width: 0, height: 0 })
    expect(ws.state.layerAdjust).toMatchObject({ x: 9, opacity: 70 })
    expect(ws.state.filters.contrast).toBe(123)
    expect(container.style.transform).toBe('')
    expect(wrapper.get('img[alt="Compare Preview"]').attributes('src')).toBe(png('c.png').url)
    expect(wrapper.get('#layer-compare').attributes('src')).toBe(png('c.png').url)
  })

  it('a failed intake leaves both slots as they were', async () => {
    const { ws } = setup()
    await ws.intake.loadImage(imageFile('base.png'), 'base')
    await ws.intake.loadImage(imageFile('cmp.png'), 'compare')
    flatten.mockRejectedValueOnce(new Error('not an image'))
    await ws.intake.loadImage(imageFile('notes.txt', 'text/plain'), 'base')
    await settle()
    expect(ws.state.status.text).toBe('图片处理失败')
    expect(ws.state.baseImage).toBe(png('base.png').url)
    expect(ws.state.baseSize).toEqual({ width: 40, height: 30 })
    expect(ws.state.compareImage).toBe(png('cmp.png').url)
    expect(console.error).toHaveBeenCalled()
  })

  it.each([
    { order: 'the later one last', finishFirst: 0, last: 'b' },
    { order: 'the earlier one last', finishFirst: 1, last: 'a' },
  ])('overlapping intakes into one slot, $order to finish: that one stays, each with its messages', async ({ finishFirst, last }) => {
    const { ws } = setup()
    const pending = [deferred<FlatImage>(), deferred<FlatImage>()]
    flatten.mockReturnValueOnce(pending[0].promise).mockReturnValueOnce(pending[1].promise)
    const runs = [ws.intake.loadImage(imageFile('a'), 'compare'), ws.intake.loadImage(imageFile('b'), 'compare')]
    const finishSecond = 1 - finishFirst
    const texts: string[] = []
    for (const i of [finishFirst, finishSecond]) {
      pending[i].resolve(png(i === 0 ? 'a' : 'b'))
      await runs[i]
      texts.push(ws.state.status.text)
      expect(ws.state.compareImage).toBe(png(i === 0 ? 'a' : 'b').url)
    }
    expect(ws.state.compareImage).toBe(png(last).url)
    expect(texts).toEqual(['图片处理完成', '图片处理完成'])
  })

  it('a clear during an intake into the same slot is undone when the intake ends', async () => {
    const { ws } = setup()
    await ws.intake.loadImage(imageFile('old'), 'compare')
    const pending = deferred<FlatImage>()
    flatten.mockReturnValueOnce(pending.promise)
    const run = ws.intake.loadImage(imageFile('new'), 'compare')
    ws.intake.clearImage('compare')
    expect(ws.state.compareImage).toBe('')
    pending.resolve(png('new'))
    await run
    expect(ws.state.compareImage).toBe(png('new').url)
  })
})

describe('paste', () => {
  it('routes pasted screenshots: base, then compare, then compare again', async () => {
    const { ws } = setup()
    window.dispatchEvent(pasteEvent([fileItem(imageFile('one.png'))]))
    expect(ws.state.activeSlot).toBe('compare')
    expect(ws.state.status.text).toBe('底图已粘贴，请继续粘贴校对图')
    await settle()
    expect(ws.state.baseImage).toBe(png('one.png').url)
    expect(ws.state.status.text).toBe('图片处理完成')

    window.dispatchEvent(pasteEvent([fileItem(imageFile('two.png'))]))
    expect(ws.state.status.text).toBe('顶层图已粘贴')
    await settle()
    window.dispatchEvent(pasteEvent([fileItem(imageFile('three.png'))]))
    await settle()
    expect(ws.state.baseImage).toBe(png('one.png').url)
    expect(ws.state.compareImage).toBe(png('three.png').url)
    expect(ws.state.activeSlot).toBe('compare')
  })

  it('two image items in one paste fill base then compare; other items are skipped', async () => {
    const { ws } = setup()
    const text = { kind: 'string', type: 'text/plain', getAsFile: () => null }
    const htmlFile = { kind: 'file', type: 'text/html', getAsFile: () => imageFile('x.html', 'text/html') }
    window.dispatchEvent(pasteEvent([text, fileItem(imageFile('first.png')), htmlFile, fileItem(imageFile('second.jpg', 'image/jpeg'))]))
    await settle()
    expect(flatten).toHaveBeenCalledTimes(2)
    expect(ws.state.baseImage).toBe(png('first.png').url)
    expect(ws.state.compareImage).toBe(png('second.jpg').url)
  })

  it('a base paste whose flattening ends after the slot moved still fills the base slot', async () => {
    const { ws } = setup()
    const pending = deferred<FlatImage>()
    flatten.mockReturnValueOnce(pending.promise)
    window.dispatchEvent(pasteEvent([fileItem(imageFile('b.png'))]))
    expect(ws.state.activeSlot).toBe('compare')
    pending.resolve(png('late'))
    await settle()
    expect(ws.state.baseImage).toBe(png('late').url)
    expect(ws.state.compareImage).toBe('')
  })

  it('a paste without image items changes nothing and says nothing', async () => {
    const { ws } = setup()
    window.dispatchEvent(pasteEvent([{ kind: 'string', type: 'text/plain', getAsFile: () => null }]))
    await settle()
    expect(flatten).not.toHaveBeenCalled()
    expect(ws.state.activeSlot).toBe('base')
    expect(ws.state.status.visible).toBe(false)
  })

  it('stops listening when the page unmounts', async () => {
    const { wrapper } = setup()
    wrapper.unmount()
    mounted.length = 0
    window.dispatchEvent(pasteEvent([fileItem(imageFile())]))
    await settle()
    expect(flatten).not.toHaveBeenCalled()
  })
})

describe('slots', () => {
  it('a drop onto the compare slot selects it and fills it', async () => {
    const { wrapper, ws } = setup()
    const box = wrapper.findAll('.upload-box')[1]
    await box.trigger('drop', { dataTransfer: { files: [imageFile('d.png'), imageFile('ignored.png')] } })
    await settle()
    expect(ws.state.activeSlot).toBe('compare')
    expect(flatten).toHaveBeenCalledTimes(1)
    expect(ws.state.compareImage).toBe(png('d.png').url)
  })

  it('a drop without files only selects the slot', async () => {
    const { wrapper, ws } = setup()
    await wrapper.findAll('.upload-box')[1].trigger('drop', { dataTransfer: { files: [] } })
    await settle()
    expect(ws.state.activeSlot).toBe('compare')
    expect(flatten).not.toHaveBeenCalled()
    expect(ws.state.status.visible).toBe(false)
  })

  it('the open-file button opens the slot chooser and selects the slot; the same file twice loads twice', async () => {
    const { wrapper, ws } = setup()
    const input = wrapper.findAll('input[type="file"]')[1].element as HTMLInputElement
    const click = vi.spyOn(input, 'click')
    await wrapper.findAll('.btn-mini')[1].trigger('click')
    expect(click).toHaveBeenCalledTimes(1)
    expect(ws.state.activeSlot).toBe('compare')
    // Images, and the documents whose pages the slot shows.
    expect(input.accept).toBe('image/*,application/pdf,.pdf,.tif,.tiff')

    const file = imageFile('same.png')
    for (let i = 0; i < 2; i++) {
      Object.defineProperty(input, 'files', { configurable: true, value: [file] })
      input.dispatchEvent(new Event('change'))
      await settle()
    }
    expect(flatten).toHaveBeenCalledTimes(2)
    expect(flatten.mock.calls.map((c) => c[0])).toEqual([file, file])
    expect(ws.state.compareImage).toBe(png('same.png').url)
  })

  it('a cancelled chooser loads nothing', async () => {
    const { wrapper } = setup()
    const input = wrapper.findAll('input[type="file"]')[0].element as HTMLInputElement
    Object.defineProperty(input, 'files', { configurable: true, value: [] })
    input.dispatchEvent(new Event('change'))
    await settle()
    expect(flatten).not.toHaveBeenCalled()
  })

  it.each([
    { slot: 0, key: 'base', message: '底图已清除' },
    { slot: 1, key: 'compare', message: '顶层图已清除' },
  ] as const)('clearing the $key slot empties it only, keeping the active slot and the view', async ({ slot, key, message }) => {
    const { wrapper, ws, container } = setup()
    await ws.intake.loadImage(imageFile('b'), 'base')
    await ws.intake.loadImage(imageFile('c'), 'compare')
    await settle()
    ws.state.layerAdjust.x = 12
    const transform = container.style.transform
    await wrapper.findAll('.upload-box')[slot].get('.btn-clear').trigger('click')
    expect(ws.state.status.text).toBe(message)
    expect(ws.state.activeSlot).toBe('base')
    expect(ws.state.layerAdjust.x).toBe(12)
    expect(container.style.transform).toBe(transform)
    if (key === 'base') {
      expect(ws.state.baseImage).toBe('')
      expect(ws.state.baseSize).toEqual({ width: 0, height: 0 })
      expect(wrapper.find('#layer-base').exists()).toBe(false)
      expect(wrapper.find('#layer-compare').exists()).toBe(true)
    } else {
      expect(ws.state.compareImage).toBe('')
      expect(ws.state.baseImage).toBe(png('b').url)
    }
    // the slot offers its placeholder again
    expect(wrapper.findAll('.upload-box')[slot].find('.placeholder-group').exists()).toBe(true)
  })
})
