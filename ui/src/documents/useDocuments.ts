import { computed, nextTick, ref, shallowRef } from 'vue'
import { holdPng } from '../intake/flatten'
import { declaredDpi } from '../intake/resolution'
import type { PageOutcome } from '../native/commands'
import { failureText, invokeCommand } from '../native/invoke'
import { pngSize } from '../png/header'
import { releaseImage, retainImage } from '../png/store'
import type { AlignUndo } from '../workspace/useAlignment'
import {
  START_LAYER_ADJUST,
  type LayerAdjust,
  type LayerKey,
  type SlotDocument,
  type SlotInfo,
  type WorkspaceState,
} from '../workspace/state'
import { NO_PARTNER, pageLine, pairAt, pairKey, paperSize, placeOf, placeRange, type PagePair } from './pagePairs'

export interface DocumentDeps {
  showStatus(text: string, loading?: boolean): void
  // A new base document: the view and panels as for a new base image; a
  // page of another size: the whole page in the viewport, nothing else changed.
  resetView(): void
  fitView(): void
  resetLayerAdjust(): void
  takeUndo(): AlignUndo | null
  putUndo(record: AlignUndo): void
  // A pair the comparison found changed is searched (or aligned first) when jumped to.
  findDifferences(): Promise<void>
  autoAlign(): Promise<void>
}

// What a page pair keeps while another is shown: the placement, and the
// compare slot's image when it is not the rendered page (an alignment's
// result) with its undo.
interface PairRecord {
  placement: LayerAdjust
  compare?: { url: string; info: SlotInfo | null }
  undo?: AlignUndo
}

interface RenderedPage {
  url: string
  width: number
  height: number
  dpi: number
}

// Rendered pages kept for stepping back and forth, per slot.
const KEPT_PAGES = 4
// How often a running comparison is asked how far it came.
export const PROGRESS_POLL_MS = 250

export const COMPARISON_CANCELLED = '已取消比较'

const LAYERS: LayerKey[] = ['base', 'compare']

function newRunId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8))
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

export const differs = (o: PageOutcome) =>
  o.base === null || o.compare === null || !!o.failure || o.counts.removed + o.counts.added + o.counts.changed > 0

// Documents in the slots: opening them, stepping both together a page pair
// at a time (each pair with its own placement and alignment), and the
// comparison of all pages with its progress and the list of pages that differ.
export function useDocuments(
  state: Pick<WorkspaceState, 'documents' | 'baseImage' | 'compareImage' | 'baseSize' | 'slotInfo' | 'layerAdjust'>,
  deps: DocumentDeps,
) {
  const docs = state.documents
  const records = new Map<string, PairRecord>()
  // Per slot: rendered pages by "id:page@dpi", oldest first; each holds its URL once.
  const kept: Record<LayerKey, Map<string, RenderedPage>> = { base: new Map(), compare: new Map() }
  // The pair shown, as placed by the last step that finished; null before any.
  let shown: { key: string; rendered: Record<LayerKey, string> } | null = null
  // Bumped by every step: a render that ends after a later step is not placed.
  let generation = 0

  const hasDocument = computed(() => docs.slots.base !== null || docs.slots.compare !== null)
  const bothDocuments = computed(() => docs.slots.base !== null && docs.slots.compare !== null)
  const counts = () => ({ base: docs.slots.base?.pageCount ?? null, compare: docs.slots.compare?.pageCount ?? null })
  const range = computed(() => placeRange(counts(), docs.offset))
  const currentPair = computed<PagePair>(() => pairAt(counts(), docs.offset, docs.place))
  const ids = () => ({ base: docs.slots.base?.id ?? null, compare: docs.slots.compare?.id ?? null })
  const placeText = computed(() => {
    const r = range.value
    if (!r) return ''
    return pageLine(docs.place - r.first + 1, r.last - r.first + 1)
  })

  // ---- rendering --------------------------------------------------------------

  async function renderPage(slot: LayerKey, doc: SlotDocument, page: number): Promise<RenderedPage> {
    const key = `${doc.id}:${page}@${docs.dpi}`
    const cache = kept[slot]
    const hit = cache.get(key)
    if (hit) {
      cache.delete(key)
      cache.set(key, hit)
      return hit
    }
    const png = await invokeCommand('render_page', { documentId: doc.id, page, dpi: docs.dpi })
    const size = pngSize(png)
    if (!size) throw new Error('未收到文档页面')
    // A PDF page is at the resolution asked; a TIFF page states its own.
    const dpi = doc.kind === 'pdf' ? docs.dpi : Math.round(declaredDpi(png) ?? docs.dpi)
    const rendered = { url: await holdPng(png), width: size.width, height: size.height, dpi }
    cache.set(key, rendered)
    while (cache.size > KEPT_PAGES) {
      const [oldest, page] = cache.entries().next().value as [string, RenderedPage]
      cache.delete(oldest)
      releaseImage(page.url)
    }
    return rendered
  }

  function forgetKept(slot: LayerKey) {
    for (const page of kept[slot].values()) releaseImage(page.url)
    kept[slot].clear()
  }

  // ---- the pair shown -----------------------------------------------------------

  function isStart(placement: LayerAdjust) {
    return (['x', 'y', 'scale'] as const).every((k) => placement[k] === START_LAYER_ADJUST[k])
  }

  // Keeps what the pair shown has of its own before another is shown.
  function keepShownPair() {
    if (!shown) return
    const old = records.get(shown.key)
    if (old) dropRecord(old)
    const record: PairRecord = { placement: { ...state.layerAdjust } }
    const image = state.compareImage
    // Only a compare document's slot changes with the pair; an image there stays whatever the pair.
    if (docs.slots.compare && image && image !== shown.rendered.compare) {
      record.compare = { url: retainImage(image), info: state.slotInfo.compare }
      record.undo = deps.takeUndo() ?? undefined
    }
    if (record.compare || !isStart(record.placement)) records.set(shown.key, record)
    else records.delete(shown.key)
  }

  function dropRecord(record: PairRecord) {
    if (record.compare) releaseImage(record.compare.url)
    if (record.undo) releaseImage(record.undo.image)
  }

  function forgetRecords() {
    for (const record of records.values()) dropRecord(record)
    records.clear()
  }

  function pageInfo(doc: SlotDocument, number: number | null, page?: RenderedPage): SlotInfo {
    if (!page || number === null) return { name: doc.name, size: null, page: { number: null, count: doc.pageCount } }
    return {
      name: doc.name,
      size: { width: page.width, height: page.height },
      dpi: page.dpi,
      page: { number, count: doc.pageCount, paper: paperSize(page.width, page.height, page.dpi) },
    }
  }

  function place(slot: LayerKey, url: string, info: SlotInfo) {
    if (slot === 'base') {
      const resized = state.baseSize.width !== (info.size?.width ?? 0) || state.baseSize.height !== (info.size?.height ?? 0)
      state.baseImage = url
      state.baseSize.width = info.size?.width ?? 0
      state.baseSize.height = info.size?.height ?? 0
      // The view stays where it was while the pages keep their size.
      if (resized && url) nextTick(deps.fitView)
    } else {
      state.compareImage = url
    }
    state.slotInfo[slot] = info
  }

  // Shows the pages at the current place in the slots that hold documents,
  // with what that pair kept.
  async function showPlace() {
    const mine = ++generation
    const pair = currentPair.value
    const wanted = LAYERS.flatMap((slot) => {
      const doc = docs.slots[slot]
      return doc ? [{ slot, doc, number: pair[slot] }] : []
    })
    deps.showStatus('正在渲染页面...', true)
    let pages: (RenderedPage | undefined)[]
    try {
      pages = await Promise.all(wanted.map(({ slot, doc, number }) => (number === null ? undefined : renderPage(slot, doc, number))))
    } catch (err) {
      if (mine !== generation) return
      console.error('page rendering failed:', err)
      deps.showStatus('页面渲染失败: ' + failureText(err))
      return
    }
    if (mine !== generation) return
    keepShownPair()
    const key = pairKey(ids(), pair, docs.dpi)
    const rendered: Record<LayerKey, string> = { base: '', compare: '' }
    wanted.forEach(({ slot, doc, number }, i) => {
      const page = pages[i]
      rendered[slot] = page?.url ?? ''
      // The slot holds its image once, the pages kept once more.
      place(slot, page ? retainImage(page.url) : '', pageInfo(doc, number, page))
    })
    shown = { key, rendered }
    const record = records.get(key)
    records.delete(key)
    if (record?.compare) {
      // Its hold passes to the slot.
      state.compareImage = record.compare.url
      state.slotInfo.compare = record.compare.info
    }
    if (record?.undo) deps.putUndo(record.undo)
    if (record) Object.assign(state.layerAdjust, record.placement)
    else deps.resetLayerAdjust()
    const missing = LAYERS.find((slot) => docs.slots[slot] && pair[slot] === null)
    deps.showStatus(missing ? NO_PARTNER[missing] : '页面已显示')
  }

  function goTo(place: number) {
    const r = range.value
    if (!r) return Promise.resolve()
    docs.place = Math.min(r.last, Math.max(r.first, place))
    return showPlace()
  }

  // PageUp / PageDown and the buttons: both documents a pair on.
  function step(by: number) {
    const r = range.value
    if (!r) return Promise.resolve()
    const to = Math.min(r.last, Math.max(r.first, docs.place + by))
    if (to === docs.place) return Promise.resolve()
    return goTo(to)
  }

  function setOffset(offset: number) {
    if (!Number.isInteger(offset) || offset === docs.offset) return Promise.resolve()
    docs.offset = offset
    clearComparison()
    return bothDocuments.value ? goTo(docs.place) : Promise.resolve()
  }

  // Placements in pixels hold at one resolution: a new one starts afresh.
  function setDpi(dpi: number) {
    if (dpi === docs.dpi) return Promise.resolve()
    docs.dpi = dpi
    shown = null
    forgetRecords()
    clearComparison()
    return hasDocument.value ? goTo(docs.place) : Promise.resolve()
  }

  // ---- opening and closing ---------------------------------------------------

  async function openDocument(file: Blob, slot: LayerKey, name: string) {
    deps.showStatus('正在打开文档...', true)
    let opened
    try {
      const documentBytes = new Uint8Array(await file.arrayBuffer())
      opened = await invokeCommand('open_document', { documentBytes })
    } catch (err) {
      console.error('document intake failed:', err)
      deps.showStatus('文档打开失败: ' + failureText(err))
      return
    }
    keepShownPair()
    shown = null
    closeDocument(slot)
    docs.slots[slot] = { id: opened.documentId, name, kind: opened.kind, pageCount: opened.pageCount }
    // A new base document starts at its first page; a compare document joins the walk where it is.
    if (slot === 'base' || !docs.slots.base) docs.place = 1
    await goTo(docs.place)
    if (slot === 'base') nextTick(deps.resetView)
  }

  // The slot lets go of its document (cleared, or filled with an image).
  function closeDocument(slot: LayerKey) {
    const doc = docs.slots[slot]
    if (!doc) return
    docs.slots[slot] = null
    forgetKept(slot)
    for (const [key, record] of records) {
      if (key.split('|').some((part) => part.startsWith(`${doc.id}:`))) {
        dropRecord(record)
        records.delete(key)
      }
    }
    if (shown && !docs.slots.base && !docs.slots.compare) shown = null
    if (shown) shown.rendered[slot] = ''
    clearComparison()
    invokeCommand('close_document', { documentId: doc.id }).catch((err) => console.error('close_document failed:', err))
  }

  // ---- comparing all pages --------------------------------------------------------

  const outcomes = shallowRef<PageOutcome[] | null>(null)
  const comparing = ref<{ runId: string; done: number; total: number } | null>(null)
  const changedPages = computed(() => outcomes.value?.filter(differs) ?? [])

  function clearComparison() {
    cancelComparison()
    outcomes.value = null
  }

  const progressText = computed(() => {
    const run = comparing.value
    if (!run) return ''
    return run.total ? `正在比较 第 ${Math.min(run.done + 1, run.total)} / ${run.total} 页` : '正在比较...'
  })

  // Asks how far the run came, one question at a time, until it ends.
  async function poll(runId: string, partial: PageOutcome[]) {
    while (comparing.value?.runId === runId) {
      await new Promise((r) => setTimeout(r, PROGRESS_POLL_MS))
      if (comparing.value?.runId !== runId) return
      try {
        const progress = await invokeCommand('document_comparison_progress', { runId, from: partial.length })
        if (!progress || comparing.value?.runId !== runId) continue
        comparing.value = { runId, done: progress.done, total: progress.total }
        if (progress.pages.length) {
          partial.push(...progress.pages)
          outcomes.value = [...partial]
        }
      } catch (err) {
        console.error('comparison progress failed:', err)
      }
    }
  }

  async function compareAll(tolerance: number) {
    const base = docs.slots.base
    const compare = docs.slots.compare
    if (!base || !compare || comparing.value) return
    const runId = newRunId()
    comparing.value = { runId, done: 0, total: 0 }
    outcomes.value = []
    const partial: PageOutcome[] = []
    void poll(runId, partial)
    try {
      const result = await invokeCommand('compare_documents', {
        baseDocumentId: base.id,
        compareDocumentId: compare.id,
        dpi: docs.dpi,
        offset: docs.offset,
        tolerance,
        align: docs.alignEach ? 1 : 0,
        runId,
      })
      if (comparing.value?.runId !== runId) return
      outcomes.value = result.pages
      const changed = result.pages.filter(differs).length
      deps.showStatus(changed ? `共 ${result.pages.length} 页，${changed} 页有差异` : `共 ${result.pages.length} 页，未发现差异`)
    } catch (err) {
      if (comparing.value?.runId !== runId) return
      console.error('document comparison failed:', err)
      outcomes.value = null
      deps.showStatus('比较失败: ' + failureText(err))
    } finally {
      if (comparing.value?.runId === runId) comparing.value = null
    }
  }

  // "取消" and Esc: the list found so far stays. True when there was a run.
  function cancelComparison(): boolean {
    const run = comparing.value
    if (!run) return false
    comparing.value = null
    deps.showStatus(COMPARISON_CANCELLED)
    invokeCommand('cancel_document_comparison', { runId: run.runId }).catch((err) => console.error('cancel failed:', err))
    return true
  }

  // Shows a pair of the list, and its marks: aligned first when the
  // comparison aligned, unless the pair keeps an alignment of its own.
  async function showOutcome(outcome: PageOutcome) {
    await goTo(placeOf(counts(), docs.offset, outcome))
    if (!state.baseImage || !state.compareImage) return
    if (docs.alignEach && !outcome.alignFailure && state.compareImage === shown?.rendered.compare) await deps.autoAlign()
    else await deps.findDifferences()
  }

  // J / Shift+J: the next (previous) pair that differs, after the one shown, round the end.
  function jumpToChanged(by: number) {
    const list = changedPages.value
    if (!list.length) return Promise.resolve()
    const here = docs.place
    const placeOfOutcome = (o: PageOutcome) => placeOf(counts(), docs.offset, o)
    const target =
      by > 0
        ? (list.find((o) => placeOfOutcome(o) > here) ?? list[0])
        : ([...list].reverse().find((o) => placeOfOutcome(o) < here) ?? list[list.length - 1])
    return showOutcome(target)
  }

  const isShownOutcome = (o: PageOutcome) => placeOf(counts(), docs.offset, o) === docs.place

  return {
    hasDocument,
    bothDocuments,
    range,
    currentPair,
    placeText,
    openDocument,
    closeDocument,
    step,
    goTo,
    setOffset,
    setDpi,
    outcomes,
    changedPages,
    comparing,
    progressText,
    compareAll,
    cancelComparison,
    showOutcome,
    jumpToChanged,
    isShownOutcome,
  }
}
