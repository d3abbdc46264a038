import { describe, expect, it } from 'vitest'
import { drawOntoWhite, knownOpaque, type DrawingSurface } from './flattenPixels'

// A stand-in for the engine's drawing surface that records what is drawn
// and can imitate the ways a surface that is too large fails.
function fakeSurface(opts: { maxSide?: number; noContext?: boolean } = {}) {
  const calls: string[] = []
  let w = 300
  let h = 150
  const surface: DrawingSurface = {
    get width() {
      return w
    },
    set width(v) {
      w = opts.maxSide !== undefined && v > opts.maxSide ? 0 : v
    },
    get height() {
      return h
    },
    set height(v) {
      h = opts.maxSide !== undefined && v > opts.maxSide ? 0 : v
    },
    getContext: () =>
      opts.noContext
        ? null
        : ({
            set fillStyle(v: string) {
              calls.push(`fillStyle ${v}`)
            },
            fillRect: (...a: number[]) => calls.push(`fillRect ${a.join(',')}`),
            drawImage: (_src: unknown, ...a: number[]) => calls.push(`drawImage ${a.join(',')}`),
            getImageData: (...a: number[]) => {
              calls.push(`getImageData ${a.join(',')}`)
              return { data: new Uint8ClampedArray(a[2] * a[3] * 4) }
            },
          } as unknown as OffscreenCanvasRenderingContext2D),
  }
  return { surface, calls, size: () => [w, h] }
}

const source = {} as CanvasImageSource

describe('drawOntoWhite', () => {
  it('fills the whole surface white, draws the image at its own size at the origin, reads the pixels once', () => {
    const { surface, calls, size } = fakeSurface()
    const rgba = drawOntoWhite(source, 40, 30, surface)
    expect(rgba.length).toBe(40 * 30 * 4)
    expect(calls).toEqual(['fillStyle #FFFFFF', 'fillRect 0,0,40,30', 'drawImage 0,0,40,30', 'getImageData 0,0,40,30'])
    // the surface's pixels are given back afterwards
    expect(size()).toEqual([0, 0])
  })

  it('shows the drawn surface to `keep` before giving it back; an opaque image is drawn without the white', () => {
    const { surface, calls } = fakeSurface()
    const seen: number[][] = []
    drawOntoWhite(source, 40, 30, surface, { keep: (s) => seen.push([s.width, s.height]), opaque: true })
    expect(calls).toEqual(['drawImage 0,0,40,30', 'getImageData 0,0,40,30'])
    expect(seen).toEqual([[40, 30]])
  })

  it('split: reads the upper rows and hands them over first, then the rest with the row above it', () => {
    const { surface, calls } = fakeSurface()
    const rest = drawOntoWhite(source, 40, 30, surface, {
      opaque: true,
      split: { rows: 12, upper: (rgba) => calls.push(`upper ${rgba.length / 4 / 40} rows`) },
    })
    expect(calls).toEqual(['drawImage 0,0,40,30', 'getImageData 0,0,40,12', 'upper 12 rows', 'getImageData 0,11,40,19'])
    expect(rest.length).toBe(40 * 19 * 4)
    expect(() => drawOntoWhite(source, 40, 30, surface, { split: { rows: 30, upper: () => {} } })).toThrow()
  })

  it.each([
    { name: 'no context for the size', opts: { noContext: true } },
    { name: 'a surface that refuses the size', opts: { maxSide: 1000 } },
  ])('fails on $name instead of yielding a blank image', ({ opts }) => {
    const { surface } = fakeSurface(opts)
    expect(() => drawOntoWhite(source, 4000, 3000, surface)).toThrow(/drawing surface is not available/)
  })

  it('fails for an image without a pixel size', () => {
    const { surface, calls } = fakeSurface()
    expect(() => drawOntoWhite(source, 0, 0, surface)).toThrow()
    expect(calls).toEqual([])
  })
})

describe('knownOpaque', () => {
  const chunk = (type: string, body: number[] = []) => {
    const length = [24, 16, 8, 0].map((s) => (body.length >>> s) & 255)
    return [...length, ...[...type].map((c) => c.charCodeAt(0)), ...body, 0, 0, 0, 0] // the CRC is not read
  }
  const png = (colour: number, ...chunks: number[][]) => {
    const ihdr = chunk('IHDR', [0, 0, 0, 9, 0, 0, 0, 4, 8, colour, 0, 0, 0])
    return new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, ...ihdr, ...chunks.flat()])
  }
  const IDAT = chunk('IDAT', [1, 2, 3])

  it.each([
    { what: 'a JPEG', head: new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 16]), opaque: true },
    { what: 'an RGB PNG', head: png(2, chunk('gAMA', [0, 0, 177, 143]), IDAT), opaque: true },
    { what: 'a grey PNG', head: png(0, IDAT), opaque: true },
    { what: 'a palette PNG', head: png(3, chunk('PLTE', [0, 0, 0]), IDAT), opaque: true },
    { what: 'a palette PNG with tRNS', head: png(3, chunk('PLTE', [0, 0, 0]), chunk('tRNS', [0]), IDAT), opaque: false },
    { what: 'an RGB PNG with tRNS', head: png(2, chunk('tRNS', [0, 0, 0, 0, 0, 0]), IDAT), opaque: false },
    { what: 'an RGBA PNG', head: png(6, IDAT), opaque: false },
    { what: 'a grey PNG with alpha', head: png(4, IDAT), opaque: false },
    { what: 'a PNG cut short before its pixel data', head: png(2, chunk('tEXt', [65, 0, 66])).slice(0, 50), opaque: false },
    { what: 'a chunk length running past the head', head: png(2, [0, 0, 255, 255, 116, 69, 88, 116]), opaque: false },
    { what: 'a GIF', head: new TextEncoder().encode('GIF89a\x05\x00\x03\x00'), opaque: false },
    { what: 'nothing', head: new Uint8Array(0), opaque: false },
  ])('$what: $opaque', ({ head, opaque }) => {
    expect(knownOpaque(head)).toBe(opaque)
  })
})
