import { describe, expect, it } from 'vitest'
import { cropDraw, cropFrame } from './crops'
import { marked, MAX_COMMENT, oneLine, regionKey, type ReviewState } from './reviewState'

describe("a region's review state", () => {
  it.each([
    { now: 'open', key: 'checked', want: 'checked' },
    { now: 'open', key: 'fix', want: 'fix' },
    { now: 'checked', key: 'checked', want: 'open' },
    { now: 'fix', key: 'fix', want: 'open' },
    { now: 'checked', key: 'fix', want: 'fix' },
    { now: 'fix', key: 'checked', want: 'checked' },
  ] as { now: ReviewState; key: 'checked' | 'fix'; want: ReviewState }[])('$now, then the $key key: $want', ({ now, key, want }) => {
    expect(marked(now, key)).toBe(want)
  })
})

describe('a comment', () => {
  const long = 'a'.repeat(MAX_COMMENT + 20)
  it.each([
    { text: '  错字：应为“校对”  ', want: '错字：应为“校对”' },
    { text: '第一行\n第二行\r\n第三行\r第四行', want: '第一行 第二行 第三行 第四行' },
    { text: long, want: 'a'.repeat(MAX_COMMENT) },
    // Cut by characters: a character outside the BMP is never split.
    { text: '😀'.repeat(MAX_COMMENT + 1), want: '😀'.repeat(MAX_COMMENT) },
    { text: '\n', want: '' },
  ])('$text.length characters become one line of at most 500', ({ text, want }) => {
    expect(oneLine(text)).toBe(want)
  })
})

describe('the key that finds a review again', () => {
  const region = { x: 10, y: 20, width: 30, height: 4, kind: 'added' as const }
  it('is the same for the same rectangle, kind and page, and differs when any of them does', () => {
    const key = regionKey(region, 2)
    expect(regionKey({ ...region }, 2)).toBe(key)
    const others = [
      regionKey({ ...region, x: 11 }, 2),
      regionKey({ ...region, height: 5 }, 2),
      regionKey({ ...region, kind: 'changed' }, 2),
      regionKey(region, 3),
      regionKey(region, undefined),
    ]
    expect(new Set([key, ...others]).size).toBe(others.length + 1)
  })
})

describe('the crops of a region', () => {
  const base = { width: 1000, height: 800 }
  it('take the region with a line of text round it, within the base', () => {
    expect(cropFrame({ x: 100, y: 100, width: 20, height: 10 }, base, 300)).toEqual({ x: 52, y: 52, width: 116, height: 106 })
    expect(cropFrame({ x: 100, y: 100, width: 20, height: 10 }, base, 75)).toEqual({ x: 84, y: 84, width: 52, height: 42 })
    expect(cropFrame({ x: 0, y: 790, width: 10, height: 10 }, base)).toEqual({ x: 0, y: 742, width: 58, height: 58 })
  })

  it.each([
    {
      what: 'the base, fitted and centred in the box',
      place: { x: 0, y: 0, scale: 100 },
      want: { sx: 100, sy: 100, sw: 200, sh: 100, dx: 0, dy: 25, dw: 100, dh: 50 },
    },
    {
      what: 'a compare image moved right and shown at half size: its pixels from the frame on',
      place: { x: 150, y: 0, scale: 50 },
      want: { sx: 0, sy: 200, sw: 300, sh: 200, dx: 25, dy: 25, dw: 75, dh: 50 },
    },
  ])('$what', ({ place, want }) => {
    const draw = cropDraw({ x: 100, y: 100, width: 200, height: 100 }, { width: 1000, height: 800 }, place, { width: 100, height: 100 })
    expect(draw).toEqual(want)
  })

  it('of an image that does not reach the frame is empty', () => {
    const draw = cropDraw({ x: 100, y: 100, width: 50, height: 50 }, { width: 40, height: 40 }, { x: 0, y: 0, scale: 100 }, { width: 80, height: 80 })
    expect(draw).toBeNull()
  })
})
