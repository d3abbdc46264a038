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
} satisfies Record<string, CommandEntry<object, unknown>>

export type CommandName = keyof typeof commands
export type ArgsOf<N extends CommandName> = (typeof commands)[N]['args']
export type AnswerOf<N extends CommandName> = ReturnType<(typeof commands)[N]['answer']>
