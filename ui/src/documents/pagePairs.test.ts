import { describe, expect, it } from 'vitest'
import { looksLikeDocument, pairAt, paperSize, placeOf, placeRange, type PageCounts } from './pagePairs'

const bytes = (text: string, ...rest: number[]) => new Uint8Array([...[...text].map((c) => c.charCodeAt(0)), ...rest])

describe('the walk through two documents', () => {
  // Each row: the page counts, the offset, and the pairs from the first place to the last.
  it.each<[string, PageCounts, number, [number | null, number | null][]]>([
    ['the same length', { base: 3, compare: 3 }, 0, [[1, 1], [2, 2], [3, 3]]],
    ['a compare page missing at the end', { base: 3, compare: 2 }, 0, [[1, 1], [2, 2], [3, null]]],
    ['a page inserted at the compare front', { base: 2, compare: 3 }, 1, [[null, 1], [1, 2], [2, 3]]],
    ['the first base page removed', { base: 3, compare: 2 }, -1, [[1, null], [2, 1], [3, 2]]],
    ['a base document alone', { base: 2, compare: null }, 4, [[1, null], [2, null]]],
    ['a compare document alone', { base: null, compare: 2 }, 4, [[null, 1], [null, 2]]],
  ])('%s', (_name, counts, offset, pairs) => {
    const range = placeRange(counts, offset)!
    const walked: [number | null, number | null][] = []
    for (let place = range.first; place <= range.last; place++) {
      const pair = pairAt(counts, offset, place)
      walked.push([pair.base, pair.compare])
      // Every pair leads back to its place.
      expect(placeOf(counts, offset, pair)).toBe(place)
    }
    expect(walked).toEqual(pairs)
  })

  it('has no places without a document', () => {
    expect(placeRange({ base: null, compare: null }, 0)).toBeNull()
  })

  it('tells the page size on paper', () => {
    expect(paperSize(2480, 3508, 300)).toBe('210 × 297 mm')
    expect(paperSize(1240, 1754, 150)).toBe('210 × 297 mm')
  })

  it.each([
    ['a PDF', bytes('%PDF-1.7\n'), true],
    ['a PDF after some junk', bytes('\n\n\n%PDF-1.4'), true],
    ['a little-endian TIFF', bytes('II', 42, 0), true],
    ['a big-endian BigTIFF', bytes('MM', 0, 43), true],
    ['a PNG', new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), false],
    ['a TIFF mark of the wrong kind', bytes('II', 0, 42), false],
    ['nothing', new Uint8Array(), false],
  ])('tells %s by its first bytes', (_name, head, document) => {
    expect(looksLikeDocument(head)).toBe(document)
  })
})
