import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { flattenImage, holdPng, type FlatImage } from '../intake/flatten'
import { invoke } from '../native/bridge'
import { readImageBytes, storePng } from '../png/store'
import { deferred, imageFile, mountApp, settle, unmountAll } from '../testSupport'

// The difference search that follows a successful alignment finds nothing
// here (useDifferences.test.ts tests it); invokeMock sees align_images only.
const { alignInvoke } = vi.hoisted(() => ({ alignInvoke: vi.fn() }))
const NOTHING_FOUND = { changedPixels: 0, regions: [], counts: { removed: 0, added: 0, changed: 0 }, pairKey: 'ab12' }
vi.mock('../native/bridge', () => ({
  invoke: vi.fn((command: string, args: unknown) => {
    if (command === 'align_images') return alignInvoke(command, args)
    return Promise.resolve(command === 'find_differences' ? NOTHING_FOUND : null)
  }),
}))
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
vi.mock('../png/store', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../png/store')>()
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
    await m.ws.intake.loadImage(imageFile('base.png'), 'base')
    flatten.mockResolvedValueOnce({ url: slotUrl(COMPARE), width: 4, height: 3 })
    await m.ws.intake.loadImage(imageFile('cmp.png'), 'compare')
    await settle()
  }
  return m
}

// The bytes behind a slot's URL (the test DOM cannot fetch object URLs).
async function bytesOf(url: string) {
  const store = await vi.importActual<typeof import('../png/store')>('../png/store')
  const source = store.imageSource(url)
  expect(source).toBeInstanceOf(Blob)
  expect((source as Blob).type).toBe('image/png')
  return Array.from(await store.readImageBytes(source))
}

beforeEach(() => {
  stored.clear()
  invokeMock.mockReset()
  ;(invoke as Mock).mockClear()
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
    const { ws, wrapper, container } = await setup()
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)
    const transform = container.style.transform
    Object.assign(ws.state.layerAdjust, { x: 14, y: -2, scale: 80, opacity: 10 })
    Object.assign(ws.state.filters, { contrast: 333, grayscale: true })
    ws.overlay.setMode('normal')

    const fetched = vi.spyOn(globalThis, 'fetch')
    await wrapper.get('.magic-btn').trigger('click')
    await settle()
    // read straight from the slots' Blobs, not fetched or decoded from text
    expect(fetched).not.toHaveBeenCalled()
    expect(ws.state.isAligning).toBe(true)
    expect(ws.state.status).toMatchObject({ text: '自动对齐中...', loading: true })
    expect(wrapper.get('.magic-btn').find('.spinner.show').exists()).toBe(true)
    expect(wrapper.get('.magic-btn').attributes('disabled')).toBeDefined()

    expect(invokeMock).toHaveBeenCalledTimes(1)
    const [command, args] = invokeMock.mock.calls[0]
    expect(command).toBe('align_images')
    expect(Object.keys(args)).toEqual(['baseImgBytes', 'compareImgBytes', 'runId'])
    expect(args.runId).toMatch(/^[0-9a-f]{16}$/)
    expect(args.baseImgBytes).toBeInstanceOf(Uint8Array)
    expect(Array.from(args.baseImgBytes)).toEqual(BASE)
    expect(Array.from(args.compareImgBytes)).toEqual(COMPARE)

    outcome.resolve(answer())
    await settle()
    expect(ws.state.isAligning).toBe(false)
    expect(ws.state.compareImage).toMatch(/^blob:/)
    expect(await bytesOf(ws.state.compareImage)).toEqual(ALIGNED)
    expect(ws.state.layerAdjust).toEqual({ x: 0, y: 0, scale: 100, opacity: 50 })
    expect(ws.state.filters).toEqual({ contrast: 333, brightness: 100, invert: false, grayscale: true })
    expect(ws.state.overlayMode).toBe('normal')
    expect(ws.state.baseImage).toBe(slotUrl(BASE))
    expect(ws.state.baseSize).toEqual({ width: 4, height: 3 })
    expect(container.style.transform).toBe(transform)
    expect(ws.state.status).toMatchObject({ text: '自动对齐成功！', loading: false })
    expect(wrapper.get('.magic-btn').text()).toBe('✨ 自动对齐')
  })

  it('a second alignment sends the registered image as the compare image', async () => {
    const { ws } = await setup()
    invokeMock.mockResolvedValueOnce(ALIGNED.slice()).mockResolvedValueOnce([137, 80, 78, 71, 7])
    await ws.alignment.autoAlign()
    const first = ws.state.compareImage
    await ws.alignment.autoAlign()
    expect(Array.from(invokeMock.mock.calls[1][1].compareImgBytes as Uint8Array)).toEqual(ALIGNED)
    expect(ws.state.compareImage).not.toBe(first)
  })

  it.each([
    { name: 'a CommandError record', rejection: { message: '匹配点过少，无法对齐' }, shown: '对齐失败: 匹配点过少，无法对齐' },
    { name: 'a plain string', rejection: 'invalid args `baseImgBytes`', shown: '对齐失败: invalid args `baseImgBytes`' },
    { name: 'an empty result', rejection: null, shown: '对齐失败: 未收到对齐后的图片' },
  ])('on $name: shows the text, keeps both slots and the layer adjustment', async ({ rejection, shown }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const { ws } = await setup()
      if (rejection === null) invokeMock.mockResolvedValue([])
      else invokeMock.mockRejectedValue(rejection)
      ws.state.layerAdjust.x = 21
      await ws.alignment.autoAlign()
      expect(ws.state.status).toMatchObject({ text: shown, loading: false, visible: true })
      expect(ws.state.compareImage).toBe(slotUrl(COMPARE))
      expect(ws.state.baseImage).toBe(slotUrl(BASE))
      expect(ws.state.layerAdjust.x).toBe(21)
      expect(ws.state.isAligning).toBe(false)
      expect(ws.canAlign.value).toBe(true)
      expect(console.error).toHaveBeenCalled()
      vi.advanceTimersByTime(3000)
      expect(ws.state.status.visible).toBe(false)
    } finally {
      vi.useRealTimers()
    }
  })

  it('an unreadable slot image fails before the command is invoked', async () => {
    const { ws } = await setup()
    readBytes.mockRejectedValueOnce(new TypeError('Load failed'))
    await ws.alignment.autoAlign()
    expect(invokeMock).not.toHaveBeenCalled()
    expect(ws.state.status.text).toBe('对齐失败: Load failed')
    expect(ws.state.isAligning).toBe(false)
    expect(ws.state.compareImage).toBe(slotUrl(COMPARE))
  })

  it('with one slot empty does nothing and shows nothing', async () => {
    const { ws, wrapper } = await setup(false)
    flatten.mockResolvedValueOnce({ url: slotUrl(BASE), width: 4, height: 3 })
    await ws.intake.loadImage(imageFile(), 'base')
    await settle()
    ws.showStatus('marker')
    expect(wrapper.get('.magic-btn').attributes('disabled')).toBeDefined()
    await ws.alignment.autoAlign()
    expect(readBytes).not.toHaveBeenCalled()
    expect(invokeMock).not.toHaveBeenCalled()
    expect(ws.state.isAligning).toBe(false)
    expect(ws.state.status.text).toBe('marker')
  })

  it('a double press starts one alignment', async () => {
    const { ws, wrapper } = await setup()
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)
    const button = wrapper.get('.magic-btn').element as HTMLButtonElement
    button.click()
    void ws.alignment.autoAlign()
    await settle()
    button.click()
    await settle()
    expect(invokeMock).toHaveBeenCalledTimes(1)
    outcome.resolve(ALIGNED.slice())
    await settle()
    expect(invokeMock).toHaveBeenCalledTimes(1)
    expect(ws.state.status.text).toBe('自动对齐成功！')
  })

  it('a compare slot cleared during the alignment gets the result back', async () => {
    const { ws } = await setup()
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)
    const run = ws.alignment.autoAlign()
    await settle()
    ws.intake.clearImage('compare')
    expect(ws.canAlign.value).toBe(false)
    outcome.resolve(ALIGNED.slice())
    await run
    expect(await bytesOf(ws.state.compareImage)).toEqual(ALIGNED)
    expect(ws.state.status.text).toBe('自动对齐成功！')
  })

  it('the slot images are taken at the start, even if a slot is cleared while they are read', async () => {
    const { ws } = await setup()
    invokeMock.mockResolvedValueOnce(ALIGNED.slice()).mockResolvedValueOnce(ALIGNED.slice())
    await ws.alignment.autoAlign()
    // the compare slot now holds an in-memory PNG; clear it while the base is being read
    const gate = deferred<void>()
    readBytes.mockImplementationOnce(async (source) => {
      await gate.promise
      const { readImageBytes: real } = await vi.importActual<typeof import('../png/store')>('../png/store')
      return real(source)
    })
    const run = ws.alignment.autoAlign()
    ws.intake.clearImage('compare')
    gate.resolve()
    await run
    expect(Array.from(invokeMock.mock.calls[1][1].compareImgBytes as Uint8Array)).toEqual(ALIGNED)
    expect(ws.state.status.text).toBe('自动对齐成功！')
  })

  it.each([
    { slot: 'compare' as const, url: slotUrl([1, 1, 1]) },
    { slot: 'base' as const, url: slotUrl([2, 2, 2]) },
  ])('an image loaded into the $slot slot during the alignment: the result still goes into the compare slot', async ({ slot, url }) => {
    const { ws } = await setup()
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)
    const run = ws.alignment.autoAlign()
    await settle()
    flatten.mockResolvedValueOnce({ url, width: 4, height: 3 })
    await ws.intake.loadImage(imageFile('new.png'), slot)
    await settle()
    ws.state.layerAdjust.x = 30
    outcome.resolve(ALIGNED.slice())
    await run
    expect(await bytesOf(ws.state.compareImage)).toEqual(ALIGNED)
    expect(ws.state.baseImage).toBe(slot === 'base' ? url : slotUrl(BASE))
    expect(ws.state.layerAdjust.x).toBe(0)
    expect(ws.state.status.text).toBe('自动对齐成功！')
    expect(ws.state.isAligning).toBe(false)
  })
})

describe('cancelling an alignment', () => {
  const cancelButton = (wrapper: VueWrapper) => wrapper.findAll('.controls button').find((b) => b.text() === '取消')
  const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
  const sent = (command: string) => (invoke as Mock).mock.calls.filter(([name]) => name === command).map(([, args]) => args)

  it.each([
    { by: 'Esc', act: () => escape() },
    { by: 'the 取消 button', act: (w: VueWrapper) => cancelButton(w)!.trigger('click') },
    // What the engine answers once stopped, and a result that was already on its way.
    { by: 'Esc', act: () => escape(), answer: 'rejects' },
  ])('by $by leaves the slots and the placement as they were, whatever the run answers later', async ({ act, answer }) => {
    const { ws, wrapper } = await setup()
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)
    ws.state.layerAdjust.x = 21
    expect(cancelButton(wrapper)).toBeUndefined()
    const run = ws.alignment.autoAlign()
    await settle()
    expect(cancelButton(wrapper)).toBeDefined()
    ;(holdPng as Mock).mockClear()

    await act(wrapper)
    await settle()
    expect(ws.state.isAligning).toBe(false)
    expect(ws.state.status).toMatchObject({ text: '已取消对齐', loading: false })
    expect(cancelButton(wrapper)).toBeUndefined()
    expect(wrapper.get('.magic-btn').text()).toBe('✨ 自动对齐')
    // the host is told which run to stop
    expect(sent('cancel_alignment')).toEqual([{ runId: invokeMock.mock.calls[0][1].runId }])

    if (answer === 'rejects') outcome.reject({ message: '已取消对齐' })
    else outcome.resolve(ALIGNED.slice())
    await run
    await settle()
    expect(ws.state.compareImage).toBe(slotUrl(COMPARE))
    expect(ws.state.baseImage).toBe(slotUrl(BASE))
    expect(ws.state.layerAdjust.x).toBe(21)
    expect(ws.state.status.text).toBe('已取消对齐')
    expect(ws.alignment.canUndo.value).toBe(false)
    expect(sent('find_differences')).toEqual([])
    expect(console.error).not.toHaveBeenCalled()
    // a result that came anyway is not even decoded
    expect(holdPng).not.toHaveBeenCalled()
  })

  it('while the slot images are read, the command is never sent', async () => {
    const { ws } = await setup()
    const gate = deferred<void>()
    readBytes.mockImplementationOnce(async (source) => {
      await gate.promise
      const { readImageBytes: real } = await vi.importActual<typeof import('../png/store')>('../png/store')
      return real(source)
    })
    const run = ws.alignment.autoAlign()
    expect(ws.alignment.cancelAlignment()).toBe(true)
    gate.resolve()
    await run
    expect(invokeMock).not.toHaveBeenCalled()
    expect(ws.state.status.text).toBe('已取消对齐')
  })

  it('a new alignment can start at once, and only its result lands', async () => {
    const { ws } = await setup()
    const first = deferred<unknown>()
    const second = deferred<unknown>()
    invokeMock.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    const abandoned = ws.alignment.autoAlign()
    await settle()
    escape()
    const next = ws.alignment.autoAlign()
    await settle()
    expect(invokeMock).toHaveBeenCalledTimes(2)
    const [firstId, secondId] = invokeMock.mock.calls.map(([, args]) => args.runId)
    expect(secondId).not.toBe(firstId)
    expect(ws.state.status).toMatchObject({ text: '自动对齐中...', loading: true })
    // the abandoned run answering late neither lands nor ends the new one
    first.resolve([137, 80, 78, 71, 7])
    await abandoned
    expect(ws.state.isAligning).toBe(true)
    expect(ws.state.compareImage).toBe(slotUrl(COMPARE))
    second.resolve(ALIGNED.slice())
    await next
    expect(await bytesOf(ws.state.compareImage)).toEqual(ALIGNED)
    expect(ws.state.status.text).toBe('自动对齐成功！')
    expect(sent('cancel_alignment')).toEqual([{ runId: firstId }])
  })

  it('Esc with the key list open closes the list and the alignment runs on; with nothing running it asks the host nothing', async () => {
    const { ws } = await setup()
    expect(ws.alignment.cancelAlignment()).toBe(false)
    escape()
    expect(sent('cancel_alignment')).toEqual([])
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)
    const run = ws.alignment.autoAlign()
    await settle()
    ws.state.helpOpen = true
    escape()
    expect(ws.state.helpOpen).toBe(false)
    expect(ws.state.isAligning).toBe(true)
    outcome.resolve(ALIGNED.slice())
    await run
    expect(ws.state.status.text).toBe('自动对齐成功！')
    expect(sent('cancel_alignment')).toEqual([])
  })
})

describe('undo of an alignment', () => {
  // A PNG signature and header of the given size, as the engine's answer starts.
  const pngHead = (width: number, height: number) => {
    const bytes = new Uint8Array(33)
    bytes.set([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82])
    new DataView(bytes.buffer).setUint32(16, width)
    new DataView(bytes.buffer).setUint32(20, height)
    return Array.from(bytes)
  }
  const undoButton = (wrapper: VueWrapper) => wrapper.findAll('.controls button').find((b) => b.text() === '撤销对齐')
  const ctrlZ = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true }))
  const slotInfoText = (wrapper: VueWrapper) => wrapper.findAll('.upload-box')[1].get('.slot-info').text()
  const held = async (url: string) => {
    const store = await vi.importActual<typeof import('../png/store')>('../png/store')
    return store.imageSource(url)
  }

  async function aligned() {
    const m = await setup()
    const earlier = m.ws.state.compareImage
    const earlierBlob = await held(earlier)
    Object.assign(m.ws.state.layerAdjust, { x: 14, y: -2, scale: 80, opacity: 10 })
    invokeMock.mockResolvedValueOnce(pngHead(4, 3))
    expect(undoButton(m.wrapper)).toBeUndefined()
    await m.ws.alignment.autoAlign()
    await settle()
    return { ...m, earlier, earlierBlob, result: m.ws.state.compareImage }
  }

  it.each([
    { by: 'its button', act: (w: VueWrapper) => undoButton(w)!.trigger('click') },
    { by: 'Ctrl+Z', act: () => ctrlZ() },
  ])('by $by brings back the earlier image (the same PNG, not a copy) and its placement', async ({ act }) => {
    const { ws, wrapper, earlier, earlierBlob, result } = await aligned()
    const revoked = vi.spyOn(URL, 'revokeObjectURL')
    expect(ws.state.layerAdjust).toEqual({ x: 0, y: 0, scale: 100, opacity: 50 })
    expect(slotInfoText(wrapper)).toBe('对齐结果4 × 3')
    // the button sits beside the align button while the result is in the slot
    const labels = wrapper.findAll('.controls button').map((b) => b.text())
    expect(labels.slice(0, 2)).toEqual(['✨ 自动对齐', '撤销对齐'])
    // the earlier PNG stays held, not freed, while the undo is at hand
    expect(await held(earlier)).toBe(earlierBlob)

    await act(wrapper)
    await settle()
    expect(ws.state.compareImage).toBe(earlier)
    expect(await held(earlier)).toBe(earlierBlob)
    expect(ws.state.layerAdjust).toEqual({ x: 14, y: -2, scale: 80, opacity: 10 })
    expect(slotInfoText(wrapper)).toBe('cmp.png4 × 3')
    expect(wrapper.get('#layer-compare').attributes('src')).toBe(earlier)
    expect(ws.state.status.text).toBe('已撤销对齐')
    // the result is let go, and the undo is spent
    expect(revoked).toHaveBeenCalledWith(result)
    expect(revoked).not.toHaveBeenCalledWith(earlier)
    expect(undoButton(wrapper)).toBeUndefined()
    expect(ws.alignment.canUndo.value).toBe(false)
    ctrlZ()
    expect(ws.state.compareImage).toBe(earlier)
  })

  type Ws = Awaited<ReturnType<typeof setup>>['ws']
  it.each([
    { change: 'the compare slot cleared', undoesTo: null, act: (ws: Ws) => ws.intake.clearImage('compare') },
    {
      change: 'another compare image loaded',
      undoesTo: null,
      act: async (ws: Ws) => {
        flatten.mockResolvedValueOnce({ url: slotUrl([3, 3, 3]), width: 4, height: 3 })
        await ws.intake.loadImage(imageFile('round5.png'), 'compare')
      },
    },
    {
      // its own undo goes back to the first result, not further
      change: 'a second alignment',
      undoesTo: 'the first result',
      act: async (ws: Ws) => {
        invokeMock.mockResolvedValueOnce(pngHead(4, 3))
        await ws.alignment.autoAlign()
      },
    },
  ])('is gone once $change, and the earlier image is freed', async ({ act, undoesTo }) => {
    const { ws, wrapper, earlier, result } = await aligned()
    const revoked = vi.spyOn(URL, 'revokeObjectURL')
    await act(ws)
    await settle()
    expect(ws.state.compareImage).not.toBe(earlier)
    expect(revoked).toHaveBeenCalledWith(earlier)
    expect(await held(earlier)).toBe(earlier) // no longer held: only the URL text is left
    const now = ws.state.compareImage
    ctrlZ()
    await settle()
    expect(ws.state.compareImage).toBe(undoesTo ? result : now)
    expect(undoButton(wrapper)).toBeUndefined()
  })

  it('stays through a base slot change and a failed alignment, which leave the compare slot alone', async () => {
    const { ws, wrapper, earlier } = await aligned()
    flatten.mockResolvedValueOnce({ url: slotUrl([4, 4, 4]), width: 4, height: 3 })
    await ws.intake.loadImage(imageFile('newbase.png'), 'base')
    invokeMock.mockRejectedValueOnce({ message: '特征点不足' })
    await ws.alignment.autoAlign()
    await settle()
    expect(undoButton(wrapper)).toBeDefined()
    ctrlZ()
    expect(ws.state.compareImage).toBe(earlier)
  })

  it('is not offered when the result lands in an emptied slot', async () => {
    const { ws, wrapper } = await setup()
    const outcome = deferred<unknown>()
    invokeMock.mockReturnValue(outcome.promise)
    const run = ws.alignment.autoAlign()
    await settle()
    ws.intake.clearImage('compare')
    outcome.resolve(ALIGNED.slice())
    await run
    await settle()
    expect(ws.alignment.canUndo.value).toBe(false)
    expect(undoButton(wrapper)).toBeUndefined()
    // a result whose size cannot be read from its header is named only
    expect(slotInfoText(wrapper)).toBe('对齐结果')
  })
})
