import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { flattenImage, type FlatImage } from './flatten'
import { readImageBytes, storePng } from './pngStore'
import { deferred, imageFile, mountApp, settle, unmountAll } from './testSupport'

// The difference search that follows a successful alignment finds nothing
// here (App.differences.test.ts tests it); invokeMock sees align_images only.
const { alignInvoke } = vi.hoisted(() => ({ alignInvoke: vi.fn() }))
vi.mock('./bridge', () => ({
  invoke: vi.fn((command: string, args: unknown) =>
    command === 'align_images' ? alignInvoke(command, args) : Promise.resolve({ changedPixels: 0, regions: [] }),
  ),
}))
vi.mock('./flatten', () => ({ flattenImage: vi.fn() }))
vi.mock('./pngStore', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./pngStore')>()
  return { ...actual, readImageBytes: vi.fn(actual.readImageBytes) }
})

const invokeMock = alignInvoke as Mock
const flatten = flattenImage as Mock<(file: Blob) => Promise<FlatImage>>
const readBytes = readImageBytes as Mock<typeof readImageBytes>

// Slot images as intake leaves them: PNG bytes held as Blobs behind object
// URLs, one URL per content within a test.
const stored = new Map<string, string>()
const slotUrl = (bytes: number[]) => {
  const key = bytes.join(',')
  if (!stored.has(key)) stored.set(key, storePng(new Uint8Array(bytes)))
  return stored.get(key)!
}
const BASE = [137, 80, 78, 71, 1]
const COMPARE = [137, 80, 78, 71, 2]
const ALIGNED = [137, 80, 78, 71, 9, 9]

const mounted: VueWrapper[] = []
async function setup(filled = true) {
  const m = mountApp()
  mounted.push(m.wrapper)
  if (filled) {
    flatten.mockResolvedValueOnce({ url: slotUrl(BASE), width: 4, height: 3 })
    await m.vm.loadImage(imageFile('base.png'), 'base')
    flatten.mockResolvedValueOnce({ url: slotUrl(COMPARE), width: 4, height: 3 })
    await m.vm.loadImage(imageFile('cmp.png'), 'compare')
    await settle()
  }
  return m
}

// The bytes behind a slot's URL (the test DOM cannot fetch object URLs).
async function bytesOf(url: string) {
  const store = await vi.importActual<typeof import('./pngStore')>('./pngStore')
  const source = store.imageSource(url)
  expect(source).toBeInstanceOf(Blob)
  expect((source as Blob).type).toBe('image/png')
  return Array.from(await store.readImageBytes(source))
}

beforeEach(() => {
  stored.clear()
  invokeMock.mockReset()
  flatten.mockReset()
  readBytes.mockClear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  unmountAll(mounted)
  vi.restoreAllMocks()
})

describe('autoAlign', () => {
  it.each([
    { form: 'number[]', answer: () => ALIGNED.slice() },
    { form: 'Uint8Array', answer: () => new Uint8Array(ALIGNED) },
  ])('sends both slot PNGs and puts the result ($form) into the compare slot', async ({ answer }) => {
    const { vm, wrapper, container } = await setup()
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)
    const transform = container.style.transform
    Object.assign(vm.layerAdjust, { x: 14, y: -2, scale: 80, opacity: 10 })
    Object.assign(vm.filters, { contrast: 333, grayscale: true })
    vm.setMode('normal')

    const fetched = vi.spyOn(globalThis, 'fetch')
    await wrapper.get('.magic-btn').trigger('click')
    await settle()
    // read straight from the slots' Blobs, not fetched or decoded from text
    expect(fetched).not.toHaveBeenCalled()
    expect(vm.isAligning).toBe(true)
    expect(vm.status).toMatchObject({ text: '自动对齐中...', loading: true })
    expect(wrapper.get('.magic-btn').find('.spinner.show').exists()).toBe(true)
    expect(wrapper.get('.magic-btn').attributes('disabled')).toBeDefined()

    expect(invokeMock).toHaveBeenCalledTimes(1)
    const [command, args] = invokeMock.mock.calls[0]
    expect(command).toBe('align_images')
    expect(Object.keys(args)).toEqual(['baseImgBytes', 'compareImgBytes'])
    expect(args.baseImgBytes).toBeInstanceOf(Uint8Array)
    expect(Array.from(args.baseImgBytes)).toEqual(BASE)
    expect(Array.from(args.compareImgBytes)).toEqual(COMPARE)

    outcome.resolve(answer())
    await settle()
    expect(vm.isAligning).toBe(false)
    expect(vm.compareImage).toMatch(/^blob:/)
    expect(await bytesOf(vm.compareImage)).toEqual(ALIGNED)
    expect(vm.layerAdjust).toEqual({ x: 0, y: 0, scale: 100, opacity: 50 })
    expect(vm.filters).toEqual({ contrast: 333, brightness: 100, invert: false, grayscale: true })
    expect(vm.overlayMode).toBe('normal')
    expect(vm.baseImage).toBe(slotUrl(BASE))
    expect(vm.baseSize).toEqual({ width: 4, height: 3 })
    expect(container.style.transform).toBe(transform)
    expect(vm.status).toMatchObject({ text: '自动对齐成功！', loading: false })
    expect(wrapper.get('.magic-btn').text()).toBe('✨ 自动对齐')
  })

  it('a second alignment sends the registered image as the compare image', async () => {
    const { vm } = await setup()
    invokeMock.mockResolvedValueOnce(ALIGNED.slice()).mockResolvedValueOnce([137, 80, 78, 71, 7])
    await vm.autoAlign()
    const first = vm.compareImage
    await vm.autoAlign()
    expect(Array.from(invokeMock.mock.calls[1][1].compareImgBytes as Uint8Array)).toEqual(ALIGNED)
    expect(vm.compareImage).not.toBe(first)
  })

  it.each([
    { name: 'a CommandError record', rejection: { message: '匹配点过少，无法对齐' }, shown: '对齐失败: 匹配点过少，无法对齐' },
    { name: 'a plain string', rejection: 'invalid args `baseImgBytes`', shown: '对齐失败: invalid args `baseImgBytes`' },
    { name: 'an empty result', rejection: null, shown: '对齐失败: 未收到对齐后的图片' },
  ])('on $name: shows the text, keeps both slots and the layer adjustment', async ({ rejection, shown }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const { vm } = await setup()
      if (rejection === null) invokeMock.mockResolvedValue([])
      else invokeMock.mockRejectedValue(rejection)
      vm.layerAdjust.x = 21
      await vm.autoAlign()
      expect(vm.status).toMatchObject({ text: shown, loading: false, visible: true })
      expect(vm.compareImage).toBe(slotUrl(COMPARE))
      expect(vm.baseImage).toBe(slotUrl(BASE))
      expect(vm.layerAdjust.x).toBe(21)
      expect(vm.isAligning).toBe(false)
      expect(vm.canAlign).toBe(true)
      expect(console.error).toHaveBeenCalled()
      vi.advanceTimersByTime(3000)
      expect(vm.status.visible).toBe(false)
    } finally {
      vi.useRealTimers()
    }
  })

  it('an unreadable slot image fails before the command is invoked', async () => {
    const { vm } = await setup()
    readBytes.mockRejectedValueOnce(new TypeError('Load failed'))
    await vm.autoAlign()
    expect(invokeMock).not.toHaveBeenCalled()
    expect(vm.status.text).toBe('对齐失败: Load failed')
    expect(vm.isAligning).toBe(false)
    expect(vm.compareImage).toBe(slotUrl(COMPARE))
  })

  it('with one slot empty does nothing and shows nothing', async () => {
    const { vm, wrapper } = await setup(false)
    flatten.mockResolvedValueOnce({ url: slotUrl(BASE), width: 4, height: 3 })
    await vm.loadImage(imageFile(), 'base')
    await settle()
    vm.showStatus('marker')
    expect(wrapper.get('.magic-btn').attributes('disabled')).toBeDefined()
    await vm.autoAlign()
    expect(readBytes).not.toHaveBeenCalled()
    expect(invokeMock).not.toHaveBeenCalled()
    expect(vm.isAligning).toBe(false)
    expect(vm.status.text).toBe('marker')
  })

  it('a double press starts one alignment', async () => {
    const { vm, wrapper } = await setup()
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)
    const button = wrapper.get('.magic-btn').element as HTMLButtonElement
    button.click()
    void vm.autoAlign()
    await settle()
    button.click()
    await settle()
    expect(invokeMock).toHaveBeenCalledTimes(1)
    outcome.resolve(ALIGNED.slice())
    await settle()
    expect(invokeMock).toHaveBeenCalledTimes(1)
    expect(vm.status.text).toBe('自动对齐成功！')
  })

  it('a compare slot cleared during the alignment gets the result back', async () => {
    const { vm } = await setup()
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)
    const run = vm.autoAlign()
    await settle()
    vm.clearImage('compare')
    expect(vm.canAlign).toBe(false)
    outcome.resolve(ALIGNED.slice())
    await run
    expect(await bytesOf(vm.compareImage)).toEqual(ALIGNED)
    expect(vm.status.text).toBe('自动对齐成功！')
  })

  it('the slot images are taken at the start, even if a slot is cleared while they are read', async () => {
    const { vm } = await setup()
    invokeMock.mockResolvedValueOnce(ALIGNED.slice()).mockResolvedValueOnce(ALIGNED.slice())
    await vm.autoAlign()
    // the compare slot now holds an in-memory PNG; clear it while the base is being read
    const gate = deferred<void>()
    readBytes.mockImplementationOnce(async (source) => {
      await gate.promise
      const { readImageBytes: real } = await vi.importActual<typeof import('./pngStore')>('./pngStore')
      return real(source)
    })
    const run = vm.autoAlign()
    vm.clearImage('compare')
    gate.resolve()
    await run
    expect(Array.from(invokeMock.mock.calls[1][1].compareImgBytes as Uint8Array)).toEqual(ALIGNED)
    expect(vm.status.text).toBe('自动对齐成功！')
  })

  it.each([
    { slot: 'compare' as const, url: slotUrl([1, 1, 1]) },
    { slot: 'base' as const, url: slotUrl([2, 2, 2]) },
  ])('an image loaded into the $slot slot during the alignment: the result still goes into the compare slot', async ({ slot, url }) => {
    const { vm } = await setup()
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)
    const run = vm.autoAlign()
    await settle()
    flatten.mockResolvedValueOnce({ url, width: 4, height: 3 })
    await vm.loadImage(imageFile('new.png'), slot)
    await settle()
    vm.layerAdjust.x = 30
    outcome.resolve(ALIGNED.slice())
    await run
    expect(await bytesOf(vm.compareImage)).toEqual(ALIGNED)
    expect(vm.baseImage).toBe(slot === 'base' ? url : slotUrl(BASE))
    expect(vm.layerAdjust.x).toBe(0)
    expect(vm.status.text).toBe('自动对齐成功！')
    expect(vm.isAligning).toBe(false)
  })
})
