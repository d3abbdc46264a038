import { unzlibSync, zlibSync } from 'fflate'
import { zlib } from 'libdeflate'
import { PNG } from 'pngjs'
import { describe, expect, it, vi } from 'vitest'
import { deflateRows, encodePng } from './pngEncode'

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
function noise(start: number) {
  let s = start
  return () => ((s = (s * 1103515245 + 12345) >>> 0) >>> 16) & 0xff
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

  it('deflates with the fast module, and with fflate when the module fails or cannot be trusted', () => {
    const rows = Uint8Array.from({ length: 70_000 }, () => next())
    // By default the module's own stream, as it wrote it.
    expect(deflateRows(rows)).toEqual(zlib(rows, 1))
    expect(unzlibSync(zlib(rows, 1))).toEqual(rows)
    const fast = vi.fn((data: Uint8Array) => zlibSync(data, { level: 4 }))
    expect(unzlibSync(deflateRows(rows, fast))).toEqual(rows)
    expect(fast).toHaveBeenCalledOnce()

    // A stream of other bytes than the rows (the module's memory overwritten).
    const wrongBytes = (data: Uint8Array) => zlibSync(data.map((v, i) => (i === 500 ? v ^ 1 : v)), { level: 1 })
    const cut = (data: Uint8Array) => zlibSync(data, { level: 1 }).subarray(0, 3)
    const throws = () => {
      throw new RangeError('memory access out of bounds')
    }
    for (const failing of [wrongBytes, cut, throws]) {
      expect(unzlibSync(deflateRows(rows, failing))).toEqual(rows)
    }

    // Rows the module may not hold are not handed to it at all.
    const untouched = vi.fn(throws)
    expect(unzlibSync(deflateRows(rows, untouched, rows.length - 1))).toEqual(rows)
    expect(untouched).not.toHaveBeenCalled()
    // Comparing these arrays element by element takes 3-4 s, past the
    // default limit when the whole suite shares two cores.
  }, 30_000)
})
