import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { invoke } from '../native/bridge'
import { imageSource, readImageBytes } from '../png/store'
import { deferred, mountApp, settle, unmountAll, type Deferred } from '../testSupport'

vi.mock('../native/bridge', () => ({ invoke: vi.fn() }))
vi.mock('../intake/flatten', async () => {
  const { storePng } = await import('../png/store')
  return { flattenImage: vi.fn(), holdPng: vi.fn(async (png: Uint8Array) => storePng(png)) }
})

const invokeMock = invoke as Mock

// A rendered page: a PNG header whose size tells the document and the page
// (width 100 + page, height 200 + the document's number).
function pagePng(documentId: string, page: number) {
  const n = Number(documentId.slice(4))
  const header = new DataView(new ArrayBuffer(24))
  ;[137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82].forEach((b, i) => header.setUint8(i, b))
  header.setUint32(16, 100 + page)
  header.setUint32(20, 200 + n)
  return new Uint8Array(header.buffer)
}
const ALIGNED = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 9, 0, 0, 0, 9])
const NOTHING = { changedPixels: 0, regions: [], counts: { removed: 0, added: 0, changed: 0 }, pairKey: 'k' }
const counts = (removed: number, added = 0, changed = 0) => ({ removed, added, changed })

let pageCounts: Record<string, number>
let opened: number
let comparison: Deferred<unknown>
let progress: unknown

function host(command: string, args: Record<string, unknown>) {
  switch (command) {
    case 'open_document': {
      const name = new TextDecoder().decode((args.documentBytes as Uint8Array).slice(5))
      return Promise.resolve({ documentId: `doc-${++opened}`, kind: 'pdf', pageCount: pageCounts[name] })
    }
    case 'render_page':
      return Promise.resolve(pagePng(args.documentId as string, args.page as number))
    case 'find_differences':
      return Promise.resolve(NOTHING)
    case 'align_images':
      return Promise.resolve(ALIGNED)
    case 'compare_documents':
      return comparison.promise
    case 'document_comparison_progress':
      return Promise.resolve(progress)
    default:
      return Promise.resolve(null)
  }
}

// A PDF's first bytes and a name the host stand-in reads its page count by.
const pdf = (name: string) => new File([`%PDF-${name}`], `${name}.pdf`, { type: 'application/pdf' })

const mounted: VueWrapper[] = []
async function setup(base: [string, number], compare: [string, number]) {
  pageCounts = { [base[0]]: base[1], [compare[0]]: compare[1] }
  const m = mountApp()
  mounted.push(m.wrapper)
  await m.ws.intake.loadImage(pdf(base[0]), 'base')
  await m.ws.intake.loadImage(pdf(compare[0]), 'compare')
  await settle()
  return m
}
type Setup = Awaited<ReturnType<typeof setup>>

const press = (key: string, shiftKey = false) =>
  window.dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }))
const renders = () =>
  invokeMock.mock.calls.filter(([c]) => c === 'render_page').map(([, a]) => `${a.documentId}:${a.page}@${a.dpi}`)
const slotLines = (m: Setup) => m.wrapper.findAll('.upload-box').map((box) => box.text())
// Which page each slot shows, read from the PNG it holds.
async function shownPages(m: Setup) {
  const page = async (url: string) => (url ? new DataView((await readImageBytes(imageSource(url))).buffer).getUint32(16) - 100 : null)
  return [await page(m.ws.state.baseImage), await page(m.ws.state.compareImage)]
}

beforeEach(() => {
  opened = 0
  comparison = deferred()
  progress = null
  invokeMock.mockReset()
  invokeMock.mockImplementation(host)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  unmountAll(mounted)
  vi.restoreAllMocks()
})

describe('documents in the slots', () => {
  it('shows a page of each, and PageDown / PageUp step both together within the documents', async () => {
    const m = await setup(['a', 3], ['b', 3])
    expect(renders()).toEqual(['doc-1:1@300', 'doc-2:1@300'])
    expect(await shownPages(m)).toEqual([1, 1])
    expect(slotLines(m)[0]).toContain('第 1 / 3 页')
    expect(slotLines(m)[0]).toContain('a.pdf')
    expect(m.wrapper.get('.doc-place').text()).toBe('第 1 / 3 页')

    press('PageDown')
    await settle()
    expect(await shownPages(m)).toEqual([2, 2])
    expect(slotLines(m)[1]).toContain('第 2 / 3 页')
    press('PageDown')
    press('PageDown')
    await settle()
    expect(await shownPages(m)).toEqual([3, 3])
    press('PageUp')
    await settle()
    expect(await shownPages(m)).toEqual([2, 2])
    // Page 2 of each was rendered once: stepping back takes the kept page.
    expect(renders().filter((r) => r.endsWith(':2@300'))).toEqual(['doc-1:2@300', 'doc-2:2@300'])
  })

  it('pairs pages across an offset and tells a page without a partner', async () => {
    const m = await setup(['a', 2], ['b', 3])
    const offset = m.wrapper.get('.doc-section input[type="number"]')
    await offset.setValue('1')
    await offset.trigger('change')
    await settle()
    // Base page 1 now stands beside compare page 2.
    expect(await shownPages(m)).toEqual([1, 2])
    press('PageUp')
    await settle()
    expect(await shownPages(m)).toEqual([null, 1])
    expect(slotLines(m)[0]).toContain('原稿无对应页')
    expect(m.ws.canAlign.value).toBe(false)
    expect(m.wrapper.get('.doc-place').text()).toBe('第 1 / 3 页')
  })

  it('keeps each page pair its placement and its alignment with its undo', async () => {
    const m = await setup(['a', 2], ['b', 2])
    Object.assign(m.ws.state.layerAdjust, { x: 7, y: -3 })
    press('PageDown')
    await settle()
    expect(m.ws.state.layerAdjust).toMatchObject({ x: 0, y: 0, scale: 100 })
    await m.ws.alignment.autoAlign()
    await settle()
    const aligned = m.ws.state.compareImage
    expect(m.ws.state.slotInfo.compare?.name).toBe('对齐结果')

    press('PageUp')
    await settle()
    expect(m.ws.state.layerAdjust).toMatchObject({ x: 7, y: -3 })
    expect(await shownPages(m)).toEqual([1, 1])
    expect(m.ws.alignment.canUndo.value).toBe(false)

    press('PageDown')
    await settle()
    expect(m.ws.state.compareImage).toBe(aligned)
    expect(m.ws.alignment.canUndo.value).toBe(true)
    m.ws.alignment.undoAlignment()
    expect(await shownPages(m)).toEqual([2, 2])
  })

  it('renders at the resolution chosen, every pair starting afresh', async () => {
    const m = await setup(['a', 2], ['b', 2])
    Object.assign(m.ws.state.layerAdjust, { x: 7 })
    const select = m.wrapper.get('.doc-section select')
    await select.setValue('150')
    await settle()
    expect(renders().slice(-2)).toEqual(['doc-1:1@150', 'doc-2:1@150'])
    expect(m.ws.state.slotInfo.base?.dpi).toBe(150)
    expect(m.ws.state.layerAdjust.x).toBe(0)
  })

  it('compares all pages with progress, lists the pages that differ, and J jumps to them', async () => {
    const m = await setup(['a', 3], ['b', 3])
    await m.wrapper.get('.compare-all-btn').trigger('click')
    const call = invokeMock.mock.calls.find(([c]) => c === 'compare_documents')![1]
    expect(call).toMatchObject({ baseDocumentId: 'doc-1', compareDocumentId: 'doc-2', dpi: 300, offset: 0, align: 0 })
    const first = { base: 1, compare: 1, counts: counts(0) }
    progress = { done: 1, total: 3, pages: [first] }
    await vi.waitFor(() => expect(m.wrapper.get('.doc-progress').text()).toBe('正在比较 第 2 / 3 页'))
    // The next question asks from where the list ends.
    await vi.waitFor(() =>
      expect(invokeMock.mock.calls.filter(([c]) => c === 'document_comparison_progress').at(-1)![1]).toMatchObject({ from: 1 }),
    )

    comparison.resolve({ pages: [first, { base: 2, compare: 2, counts: counts(0) }, { base: 3, compare: 3, counts: counts(1, 0, 2) }] })
    await settle()
    expect(m.wrapper.findAll('.doc-pages li').map((li) => li.text())).toEqual(['第 3 页：缺失 1 · 新增 0 · 改动 2'])
    expect(m.wrapper.get('.doc-summary').text()).toBe('1 页有差异，其余 2 页无差异')

    invokeMock.mockClear()
    press('j')
    await settle()
    expect(await shownPages(m)).toEqual([3, 3])
    // The changed pair's marks are searched at once.
    expect(invokeMock.mock.calls.map(([c]) => c)).toContain('find_differences')
    expect(m.wrapper.get('.doc-pages li').classes()).toContain('current')
  })

  it('a cancel stops the comparison on the host and keeps the list found so far', async () => {
    const m = await setup(['a', 3], ['b', 3])
    await m.wrapper.get('.compare-all-btn').trigger('click')
    progress = { done: 1, total: 3, pages: [{ base: 1, compare: 1, counts: counts(0, 2) }] }
    await vi.waitFor(() => expect(m.wrapper.findAll('.doc-pages li')).toHaveLength(1))
    press('Escape')
    await settle()
    const runId = invokeMock.mock.calls.find(([c]) => c === 'compare_documents')![1].runId
    expect(invokeMock).toHaveBeenCalledWith('cancel_document_comparison', { runId })
    expect(m.ws.state.status.text).toBe('已取消比较')
    expect(m.wrapper.find('.compare-all-btn').exists()).toBe(true)
    comparison.reject({ message: '已取消比较' })
    await settle()
    expect(m.wrapper.findAll('.doc-pages li').map((li) => li.text())).toEqual(['第 1 页：缺失 0 · 新增 2 · 改动 0'])
  })

  it('tells why a document cannot be opened and leaves the slot as it was', async () => {
    const m = await setup(['a', 2], ['b', 2])
    invokeMock.mockImplementation((command: string, args: Record<string, unknown>) =>
      command === 'open_document' ? Promise.reject({ message: '文档已加密，无法打开' }) : host(command, args),
    )
    await m.ws.intake.loadImage(pdf('locked'), 'compare')
    await settle()
    expect(m.ws.state.status.text).toBe('文档打开失败: 文档已加密，无法打开')
    expect(m.ws.state.documents.slots.compare?.id).toBe('doc-2')
    expect(await shownPages(m)).toEqual([1, 1])
  })

  it('a slot given an image lets go of its document on the host', async () => {
    const m = await setup(['a', 2], ['b', 2])
    m.ws.intake.clearImage('compare')
    await settle()
    expect(invokeMock).toHaveBeenCalledWith('close_document', { documentId: 'doc-2' })
    expect(m.wrapper.find('.doc-section .compare-all-btn').exists()).toBe(false)
    expect(m.ws.state.documents.slots.compare).toBeNull()
  })
})
