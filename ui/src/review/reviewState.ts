// A region's review: its state and its one-line comment, and the rules that
// change them. Free of the page, so the rules can be checked case by case.
import type { DifferenceKind } from '../native/commands'
import type { Rect } from '../overlay/viewMath'

export type ReviewState = 'open' | 'checked' | 'fix'
export const REVIEW_STATES: readonly ReviewState[] = ['open', 'checked', 'fix']

export const STATE_LABELS: Record<ReviewState, string> = { open: '未核对', checked: '已核对', fix: '需修改' }

// As the host keeps it: one line, at most this many characters.
export const MAX_COMMENT = 500

export interface RegionReview {
  state: ReviewState
  comment: string
}

export const OPEN_REVIEW: Readonly<RegionReview> = { state: 'open', comment: '' }

// A mark key (C for checked, X for fix) sets its state; the same key again
// takes the region back to open.
export function marked(now: ReviewState, key: Exclude<ReviewState, 'open'>): ReviewState {
  return now === key ? 'open' : key
}

// Line breaks become spaces, the ends are trimmed, the rest is cut to the
// limit (by characters, not UTF-16 units, so no pair is split).
export function oneLine(text: string): string {
  const flat = text.replace(/\r\n|[\r\n\u2028\u2029]/g, ' ').trim()
  const chars = Array.from(flat)
  return chars.length > MAX_COMMENT ? chars.slice(0, MAX_COMMENT).join('') : flat
}

// What a region is, for carrying a review onto the same region of a later
// search: its rectangle, kind and page.
export function regionKey(region: Rect & { kind: DifferenceKind }, page: number | undefined): string {
  return `${page ?? ''}:${region.x},${region.y},${region.width},${region.height}:${region.kind}`
}
