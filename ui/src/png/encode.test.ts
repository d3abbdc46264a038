import zlib from 'node:zlib'
import { PNG } from 'pngjs'
import { describe, expect, it } from 'vitest'
import { adler32, adler32Combine, crc32, encodePart, encodePartBlob, encodePng, filteredRows, joinPieces, codingFor, pngHead, pngTail } from './encode'

// Opaque RGBA pixels from a function of the position.
function pixels(width: number, height: number, colour: (x: number, y: number) => [number, number, number]) {
  const rgba = new Uint8ClampedArray(width * height * 4)
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      rgba.set([...colour(x, y), 255], (y * width + x) * 4)
    }
  }
  return rgba
}

// A small deterministic noise source, so neighbouring rows differ every way.
// (mulberry32: nothing in it repeats the way a simple generator's low bits do,
// so deflate finds no repeats in it, as in a photo)
function noise(start: number) {
  let s = start
  return () => {
    s = (s + 0x6d2b79f5) | 0
    let t = Math.imul(s ^ (s >>> 15), 1 | s)
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t
    return ((t ^ (t >>> 14)) >>> 24) & 0xff
  }
}

const next = noise(7)

describe('encodePng', () => {
  it.each([
    { name: '1x1', width: 1, height: 1, colour: () => [12, 200, 77] as [number, number, number] },
    { name: 'an odd width (3x2)', width: 3, height: 2, colour: (x: number, y: number) => [x * 80, y * 200, 255 - x] as [number, number, number] },
    { name: 'an odd width and height (5x7)', width: 5, height: 7, colour: (x: number, y: number) => [(x * 51) & 255, (y * 37) & 255, (x * y * 11) & 255] as [number, number, number] },
    { name: 'a one-pixel column (1x9)', width: 1, height: 9, colour: (_x: number, y: number) => [y % 2 ? 255 : 0, 0, 255] as [number, number, number] },
    // rows alternating 0 and 255: every Up difference wraps around
    { name: 'rows of black and white', width: 4, height: 6, colour: (_x: number, y: number) => (y % 2 ? [255, 255, 255] : [0, 0, 0]) as [number, number, number] },
    { name: 'noise (61x17)', width: 61, height: 17, colour: () => [next(), next(), next()] as [number, number, number] },
    { name: 'a wide photo-like gradient (640x3)', width: 640, height: 3, colour: (x: number, y: number) => [x & 255, (x >> 2) & 255, (y * 90) & 255] as [number, number, number] },
  ])('$name: an 8-bit RGB PNG that decodes to exactly the pixels', ({ width, height, colour }) => {
    const rgba = pixels(width, height, colour)
    const png = encodePng(rgba, width, height)
    const decoded = PNG.sync.read(Buffer.from(png))
    expect([decoded.width, decoded.height]).toEqual([width, height])
    expect(decoded.colorType).toBe(2) // RGB, no alpha
    expect(decoded.depth).toBe(8)
    expect(Buffer.from(decoded.data).equals(Buffer.from(rgba))).toBe(true)
  })

  it.each([
    { name: 'no pixel size', rgba: new Uint8ClampedArray(0), width: 0, height: 0 },
    { name: 'fewer bytes than the size needs', rgba: new Uint8ClampedArray(4 * 4 * 4 - 1), width: 4, height: 4 },
  ])('refuses $name', ({ rgba, width, height }) => {
    expect(() => encodePng(rgba, width, height)).toThrow()
  })

  it.each([
    { name: 'noise split near the middle (61x17 at row 8)', width: 61, height: 17, from: 8 },
    { name: 'a one-row upper part (7x5 at row 1)', width: 7, height: 5, from: 1 },
    { name: 'a one-row rest (7x5 at row 4)', width: 7, height: 5, from: 4 },
  ])('$name: two parts encoded apart and joined decode to exactly the pixels', ({ width, height, from }) => {
    const rgba = pixels(width, height, () => [next(), next(), next()])
    // As in the two workers: the upper rows on their own, the rest read with the row above them.
    const upper = encodePart({ rgba: rgba.slice(0, from * width * 4), width, height: from, from: 0, first: true, last: false })
    const rest = encodePart({ rgba: rgba.slice((from - 1) * width * 4), width, height: height - from + 1, from: 1, first: false, last: true })
    const adler = adler32Combine(upper.adler, rest.adler, rest.length)
    const png = joinPieces([...pngHead(width, height), ...upper.idat, ...rest.idat, ...pngTail(adler)])
    const decoded = PNG.sync.read(Buffer.from(png))
    expect([decoded.width, decoded.height]).toEqual([width, height])
    expect(Buffer.from(decoded.data).equals(Buffer.from(rgba))).toBe(true)
    // The whole stream is one zlib stream whose checksum is that of all rows.
    expect(adler).toBe(adler32(filteredRows(rgba, width, height)))
  })

  it.each([
    { name: 'a photo (noise)', colour: () => [next(), next(), next()] as [number, number, number], coding: 'huffman' },
    { name: 'a page (white, a dark line every 10 rows)', colour: (_x: number, y: number) => (y % 10 ? [255, 255, 255] : [20, 20, 20]) as [number, number, number], coding: 'runs' },
    { name: 'a photo on a white ground (left half white)', colour: (x: number) => (x < 200 ? [255, 255, 255] : [next(), next(), next()]) as [number, number, number], coding: 'runs' },
    // every pixel differs from the one above by the same amounts, but no byte repeats
    { name: 'a synthetic pattern', colour: (x: number, y: number) => [x & 255, y & 255, (x ^ y) & 255] as [number, number, number], coding: 'repeats' },
  ])('deflates $name with its own coding, and the PNG decodes to exactly the pixels', ({ colour, coding }) => {
    const rgba = pixels(400, 64, colour)
    expect(codingFor(filteredRows(rgba, 400, 64), 400 * 3 + 1)).toBe(coding)
    expect(Buffer.from(PNG.sync.read(Buffer.from(encodePng(rgba, 400, 64))).data).equals(Buffer.from(rgba))).toBe(true)
  })

  it('a part made into Blobs as it is compressed holds the same bytes', async () => {
    // Over 1 MB compressed, so pako hands out more than one piece.
    const [width, height] = [1200, 800]
    const rgba = pixels(width, height, () => [next(), next(), next()])
    for (const [from, first, last] of [[0, true, false], [400, false, true]] as const) {
      const rows = { rgba, width, height, from, first, last }
      const pieces = Buffer.from(joinPieces(encodePart(rows).idat))
      expect(pieces.length).toBeGreaterThan(1 << 20)
      for (const batch of [1, 1 << 20, 1 << 30]) {
        const { idat } = encodePartBlob(rows, batch)
        expect(Buffer.from(await idat.arrayBuffer()).equals(pieces), `from ${from}, batches of ${batch}`).toBe(true)
      }
    }
  })

  it('computes CRC-32 as zlib does, from any offset and for any length', () => {
    const bytes = Uint8Array.from({ length: 1000 }, () => next())
    for (const [from, to] of [[0, 0], [0, 1], [3, 10], [1, 17], [5, 1000], [0, 999]]) {
      expect(crc32(bytes, from, to), `${from}..${to}`).toBe(zlib.crc32(bytes.subarray(from, to)))
    }
  })

  it('combines checksums of byte runs as the checksum of the runs joined', () => {
    const bytes = Uint8Array.from({ length: 200_000 }, () => next())
    for (const at of [0, 1, 5552, 65521, 65522, 199_999, 200_000]) {
      const joined = adler32Combine(adler32(bytes.subarray(0, at)), adler32(bytes.subarray(at)), bytes.length - at)
      expect(joined, `split at ${at}`).toBe(adler32(bytes))
    }
  })
})
