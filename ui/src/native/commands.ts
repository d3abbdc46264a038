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

// The compare layer's placement over the base and the tolerance of a search.
export type DifferenceSettings = {
  x: number
  y: number
  scale: number
  tolerance: number
}

export interface DifferenceRegion extends Rect {
  pixels: number
}

// The registered compare image, a PNG. The host sends a byte array, which
// may arrive as numbers.
function alignedPng(result: unknown): Uint8Array {
  if (result instanceof Uint8Array && result.length > 0) return result
  if (Array.isArray(result) && result.length > 0) return new Uint8Array(result)
  throw new Error('未收到对齐后的图片')
}

function isRegion(value: unknown): value is DifferenceRegion {
  if (typeof value !== 'object' || value === null) return false
  const r = value as Record<string, unknown>
  return ['x', 'y', 'width', 'height', 'pixels'].every((k) => typeof r[k] === 'number' && Number.isFinite(r[k]))
}

// The changed regions, each with its box in base pixels and its pixel count.
function foundRegions(result: unknown): { regions: DifferenceRegion[] } {
  const regions = (result as { regions?: unknown } | null)?.regions
  if (!Array.isArray(regions) || !regions.every(isRegion)) throw new Error('未收到差异结果')
  return { regions: regions.map(({ x, y, width, height, pixels }) => ({ x, y, width, height, pixels })) }
}

export const commands = {
  // "✨ 自动对齐": the compare image registered onto the base.
  align_images: { args: {} as ImagePair, answer: alignedPng },
  // "🔍 查找差异": what differs between the base and the placed compare image.
  find_differences: { args: {} as ImagePair & DifferenceSettings, answer: foundRegions },
} satisfies Record<string, CommandEntry<object, unknown>>

export type CommandName = keyof typeof commands
export type ArgsOf<N extends CommandName> = (typeof commands)[N]['args']
export type AnswerOf<N extends CommandName> = ReturnType<(typeof commands)[N]['answer']>
