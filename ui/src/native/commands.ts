// The commands the page sends to the native side, one entry each, keyed by
// the command's name: its arguments (`args`, there for its type only) and
// the check that turns what the host resolved with into the answer, or
// throws with the text shown after the caller's failure prefix. The host's
// registry lists the same names, which a native test checks by reading this
// file on its own: it imports types only.
import type { Rect } from '../overlay/viewMath'

interface CommandEntry<Args extends object, Answer> {
  readonly args: Args
  answer(result: unknown): Answer
}

// The two slot images as their PNG bytes; each reaches the command as its
// bytes, not as text.
export type ImagePair = {
  baseImgBytes: Uint8Array
  compareImgBytes: Uint8Array
}

// What a difference is: ink of the base that the compare image lacks
// (removed), ink only in the compare image (added), or both (changed).
export type DifferenceKind = 'removed' | 'added' | 'changed'
export const DIFFERENCE_KINDS: readonly DifferenceKind[] = ['removed', 'added', 'changed']

// A rectangle of the base image left out of a search, in whole base pixels.
export type IgnoreRect = Rect

// The compare layer's placement over the base (scale in percent), the
// tolerance (0-255), the grouping distance (0-256, the host's default when
// left out) and the rectangles left out (at most 100).
export type DifferenceSettings = {
  x: number
  y: number
  scale: number
  tolerance: number
  groupDistance?: number
  ignore?: IgnoreRect[]
}

export interface DifferenceRegion extends Rect {
  pixels: number
  kind: DifferenceKind
}

export type DifferenceCounts = Record<DifferenceKind, number>

// The regions in reading order, their number per kind, and the key under
// which the host keeps the decoded pair for refine_differences.
export type FoundDifferences = {
  regions: DifferenceRegion[]
  counts: DifferenceCounts
  pairKey: string
}

// refine_differences' failure when the host no longer holds the pair: the
// caller then searches in full.
export const STALE_PAIR_TEXT = '差异数据已失效，请重新查找'

// The registered compare image, a PNG. The host sends a byte array, which
// may arrive as numbers.
function alignedPng(result: unknown): Uint8Array {
  if (result instanceof Uint8Array && result.length > 0) return result
  if (Array.isArray(result) && result.length > 0) return new Uint8Array(result)
  throw new Error('未收到对齐后的图片')
}

const isCount = (value: unknown): value is number => typeof value === 'number' && Number.isInteger(value) && value >= 0

function isRegion(value: unknown): value is DifferenceRegion {
  if (typeof value !== 'object' || value === null) return false
  const r = value as Record<string, unknown>
  return (
    ['x', 'y', 'width', 'height', 'pixels'].every((k) => typeof r[k] === 'number' && Number.isFinite(r[k])) &&
    DIFFERENCE_KINDS.includes(r.kind as DifferenceKind)
  )
}

// The changed regions, each with its box in base pixels, its pixel count and
// its kind; the count per kind; the pair's key.
function foundRegions(result: unknown): FoundDifferences {
  const found = (result ?? {}) as { regions?: unknown; counts?: unknown; pairKey?: unknown }
  const { regions, counts, pairKey } = found
  if (!Array.isArray(regions) || !regions.every(isRegion)) throw new Error('未收到差异结果')
  const perKind = (counts ?? {}) as Record<string, unknown>
  if (!DIFFERENCE_KINDS.every((kind) => isCount(perKind[kind]))) throw new Error('未收到差异结果')
  if (typeof pairKey !== 'string' || pairKey === '') throw new Error('未收到差异结果')
  return {
    regions: regions.map(({ x, y, width, height, pixels, kind }) => ({ x, y, width, height, pixels, kind })),
    counts: { removed: perKind.removed as number, added: perKind.added as number, changed: perKind.changed as number },
    pairKey,
  }
}

// A document the host opened: its id (the page's only handle on it), its
// kind and its number of pages.
export type DocumentKind = 'pdf' | 'tiff'
export type OpenedDocument = { documentId: string; kind: DocumentKind; pageCount: number }

function openedDocument(result: unknown): OpenedDocument {
  const r = (result ?? {}) as Record<string, unknown>
  if (typeof r.documentId !== 'string' || r.documentId === '') throw new Error('未收到文档信息')
  if (r.kind !== 'pdf' && r.kind !== 'tiff') throw new Error('未收到文档信息')
  if (!isCount(r.pageCount) || r.pageCount < 1) throw new Error('未收到文档信息')
  return { documentId: r.documentId, kind: r.kind, pageCount: r.pageCount }
}

// A rendered page, a PNG stating its resolution.
function pagePng(result: unknown): Uint8Array {
  if (result instanceof Uint8Array && result.length > 0) return result
  if (Array.isArray(result) && result.length > 0) return new Uint8Array(result)
  throw new Error('未收到文档页面')
}

// One page pair of a whole-document comparison: its pages (null: the other
// document's page has no partner), its regions per kind, and why it could
// not be compared or aligned, when it could not.
export type PageOutcome = {
  base: number | null
  compare: number | null
  counts: DifferenceCounts
  failure?: string
  alignFailure?: string
}

const isPage = (value: unknown) => value === null || (isCount(value) && value >= 1)

function pageOutcome(value: unknown): PageOutcome {
  const r = (value ?? {}) as Record<string, unknown>
  const counts = (r.counts ?? {}) as Record<string, unknown>
  if (!isPage(r.base) || !isPage(r.compare) || (r.base === null && r.compare === null)) throw new Error('未收到比较结果')
  if (!DIFFERENCE_KINDS.every((kind) => isCount(counts[kind]))) throw new Error('未收到比较结果')
  return {
    base: r.base as number | null,
    compare: r.compare as number | null,
    counts: { removed: counts.removed as number, added: counts.added as number, changed: counts.changed as number },
    ...(typeof r.failure === 'string' ? { failure: r.failure } : {}),
    ...(typeof r.alignFailure === 'string' ? { alignFailure: r.alignFailure } : {}),
  }
}

function outcomeList(value: unknown): PageOutcome[] {
  if (!Array.isArray(value)) throw new Error('未收到比较结果')
  return value.map(pageOutcome)
}

export type ComparedPages = { pages: PageOutcome[] }
function comparedPages(result: unknown): ComparedPages {
  return { pages: outcomeList((result as { pages?: unknown } | null)?.pages) }
}

// How far a comparison has come; null while the host has none of that id going.
export type ComparisonProgress = { done: number; total: number; pages: PageOutcome[] } | null
function comparisonProgress(result: unknown): ComparisonProgress {
  if (result === null || result === undefined) return null
  const r = result as Record<string, unknown>
  if (!isCount(r.done) || !isCount(r.total)) throw new Error('未收到比较进度')
  return { done: r.done, total: r.total, pages: outcomeList(r.pages) }
}

// The two inputs of a review as the host hashed them (sha256 of their bytes).
export type ReviewInput = { sha256: string; width: number; height: number }

// The saved review as the host keeps it (format "ornivo-review"); the page
// reads the members it restores and leaves the rest to the host's check.
export type SavedReview = {
  settings?: {
    tolerance?: number
    groupDistance?: number
    ignore?: IgnoreRect[]
    placement?: { x: number; y: number; scale: number }
    aligned?: boolean
  }
  regions?: (DifferenceRegion & { state?: string; comment?: string; page?: number })[]
}

// The review of the held pair: its key (from the inputs' content), the
// inputs, the saved record (null: none yet, or set aside) and what to tell
// the user about the file, when there is something.
export type OpenedReview = {
  reviewKey: string
  base: ReviewInput
  compare: ReviewInput
  review: SavedReview | null
  notice?: string
}

const isInput = (value: unknown): value is ReviewInput => {
  const r = (value ?? {}) as Record<string, unknown>
  return typeof r.sha256 === 'string' && /^[0-9a-f]{64}$/.test(r.sha256) && isCount(r.width) && isCount(r.height)
}

function openedReview(result: unknown): OpenedReview {
  const r = (result ?? {}) as Record<string, unknown>
  if (typeof r.reviewKey !== 'string' || !/^[0-9a-f]{64}$/.test(r.reviewKey)) throw new Error('未收到复核记录')
  if (!isInput(r.base) || !isInput(r.compare)) throw new Error('未收到复核记录')
  const review = r.review === null || r.review === undefined ? null : r.review
  if (review !== null && (typeof review !== 'object' || Array.isArray(review))) throw new Error('未收到复核记录')
  const { sha256: bs, width: bw, height: bh } = r.base
  const { sha256: cs, width: cw, height: ch } = r.compare
  return {
    reviewKey: r.reviewKey,
    base: { sha256: bs, width: bw, height: bh },
    compare: { sha256: cs, width: cw, height: ch },
    review: review as SavedReview | null,
    ...(typeof r.notice === 'string' && r.notice !== '' ? { notice: r.notice } : {}),
  }
}

// The report: the whole HTML file and the name the page suggests for it.
export type WrittenReport = { html: string; fileName: string }

function writtenReport(result: unknown): WrittenReport {
  const r = (result ?? {}) as Record<string, unknown>
  if (typeof r.html !== 'string' || r.html === '' || typeof r.fileName !== 'string' || r.fileName === '') {
    throw new Error('未收到报告')
  }
  return { html: r.html, fileName: r.fileName }
}

// forget_differences and cancel_alignment answer null.
function done(result: unknown): void {
  if (result !== null && result !== undefined) throw new Error('未收到应答')
}

export const commands = {
  // "✨ 自动对齐": the compare image registered onto the base; `runId` names
  // the run for cancel_alignment.
  align_images: { args: {} as ImagePair & { runId?: string }, answer: alignedPng },
  // "🔍 查找差异": what differs between the base and the placed compare image;
  // `dpi` is the resolution the base's own file stated (10-10000), when it did.
  find_differences: { args: {} as ImagePair & DifferenceSettings & { dpi?: number }, answer: foundRegions },
  // The last search again on the pair the host kept, with new settings.
  refine_differences: { args: {} as { pairKey: string } & DifferenceSettings, answer: foundRegions },
  // Lets the host drop the pair it kept.
  forget_differences: { args: {} as Record<string, never>, answer: done },
  // "取消" or Esc: the host stops the align_images run of that id at its
  // next stage; answers null.
  cancel_alignment: { args: {} as { runId: string }, answer: done },
  // A PDF or TIFF the user chose, dropped or pasted, as its bytes: the host
  // opens it and keeps it under an id of its own.
  open_document: { args: {} as { documentBytes: Uint8Array }, answer: openedDocument },
  // Page `page` (from 1) at `dpi`, as a PNG.
  render_page: { args: {} as { documentId: string; page: number; dpi: number }, answer: pagePng },
  // The slot let go of the document.
  close_document: { args: {} as { documentId: string }, answer: done },
  // "比较全部页面": every page pair; `align` 1 aligns each first.
  compare_documents: {
    args: {} as {
      baseDocumentId: string
      compareDocumentId: string
      dpi: number
      offset: number
      tolerance: number
      align: 0 | 1
      runId: string
    },
    answer: comparedPages,
  },
  // The outcomes finished since `from`, and the count done.
  document_comparison_progress: { args: {} as { runId: string; from: number }, answer: comparisonProgress },
  // "取消": stops that comparison; answers null.
  cancel_document_comparison: { args: {} as { runId: string }, answer: done },
  // The saved review of the held pair (`pairKey` from find_differences).
  open_review: { args: {} as { pairKey: string }, answer: openedReview },
  // Writes the review (`review`: the record as JSON text) under its key; answers null.
  save_review: { args: {} as { reviewKey: string; review: string }, answer: done },
  // "导出报告": the report of the held pair with the review's states and settings.
  export_report: { args: {} as { pairKey: string; review: string }, answer: writtenReport },
} satisfies Record<string, CommandEntry<object, unknown>>

export type CommandName = keyof typeof commands
export type ArgsOf<N extends CommandName> = (typeof commands)[N]['args']
export type AnswerOf<N extends CommandName> = ReturnType<(typeof commands)[N]['answer']>
