// Which page of each document stands at a place of the walk through two
// documents, free of the workspace's state so it can be checked case by case.
// A place is numbered as the base document's pages are; the compare page
// beside base page p is p + offset ("对比稿页码偏移"), so a page inserted at the
// front of the compare document is an offset of 1.
import type { LayerKey } from '../workspace/state'

// The page counts of the slots that hold a document (null: an image or nothing).
export type PageCounts = Record<LayerKey, number | null>

export interface PagePair {
  base: number | null
  compare: number | null
}

// The places that name a page of either document: with both, every page of
// each once; with one, its pages (the offset only pairs two documents).
export function placeRange(counts: PageCounts, offset: number): { first: number; last: number } | null {
  const { base, compare } = counts
  if (base !== null && compare !== null) {
    return { first: Math.min(1, 1 - offset), last: Math.max(base, compare - offset) }
  }
  const only = base ?? compare
  return only === null ? null : { first: 1, last: only }
}

export function pairAt(counts: PageCounts, offset: number, place: number): PagePair {
  const page = (count: number | null, number: number) => (count !== null && number >= 1 && number <= count ? number : null)
  const both = counts.base !== null && counts.compare !== null
  return { base: page(counts.base, place), compare: page(counts.compare, both ? place + offset : place) }
}

// The place of a pair (the inverse of pairAt for pages that exist).
export function placeOf(counts: PageCounts, offset: number, pair: PagePair): number {
  if (pair.base !== null) return pair.base
  const both = counts.base !== null && counts.compare !== null
  return (pair.compare ?? 1) - (both ? offset : 0)
}

export const NO_PARTNER: Record<LayerKey, string> = { base: '原稿无对应页', compare: '对比稿无对应页' }

// "第 3 / 12 页"
export const pageLine = (number: number, count: number) => `第 ${number} / ${count} 页`

// A page's size on paper at the resolution it was rendered at, in whole millimetres.
export function paperSize(width: number, height: number, dpi: number): string {
  const mm = (px: number) => Math.round((px / dpi) * 25.4)
  return `${mm(width)} × ${mm(height)} mm`
}

// What a slot's document keeps per page pair: the key names the pages and the
// resolution (a placement in pixels holds at one resolution only).
export function pairKey(ids: Record<LayerKey, string | null>, pair: PagePair, dpi: number): string {
  return `${ids.base ?? '-'}:${pair.base ?? '-'}|${ids.compare ?? '-'}:${pair.compare ?? '-'}@${dpi}`
}

// By their first bytes, as the host tells documents apart: "%PDF-" within the
// first 1024 bytes, or a TIFF header (classic or BigTIFF, either byte order).
export function looksLikeDocument(head: Uint8Array): boolean {
  const at = (i: number, text: string) => [...text].every((c, k) => head[i + k] === c.charCodeAt(0))
  for (let i = 0; i + 5 <= Math.min(head.length, 1024); i++) if (at(i, '%PDF-')) return true
  if (head.length < 4) return false
  const le = head[0] === 0x49 && head[1] === 0x49 && head[3] === 0
  const be = head[0] === 0x4d && head[1] === 0x4d && head[2] === 0
  return (le && (head[2] === 42 || head[2] === 43)) || (be && (head[3] === 42 || head[3] === 43))
}
