import { describe, expect, it } from 'vitest'
import { joinPieces, pngChunk, pngHead, pngTail } from '../png/encode'
import { declaredDpi, fileDpi } from './resolution'

const u16 = (v: number) => [v >> 8, v & 0xff]
const u32 = (v: number) => [...u16(v >>> 16), ...u16(v & 0xffff)]
const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0))

type Chunk = [string, number[]]
const chunks = (list: Chunk[]) => list.flatMap(([type, data]) => pngChunk(type, [new Uint8Array(data)]))
// A 1 × 1 PNG with the chunks given between its header and its image data.
const png = (...list: Chunk[]) => joinPieces([...pngHead(1, 1), ...chunks(list), ...pngTail(1)])
const phys = (perMetre: number, unit: number): Chunk => ['pHYs', [...u32(perMetre), ...u32(perMetre), unit]]

// A JPEG's markers up to its scan: SOI, the segments given, SOS.
function jpeg(...segments: [number, number[]][]): Uint8Array {
  const body = segments.flatMap(([marker, data]) => [0xff, marker, ...u16(data.length + 2), ...data])
  return new Uint8Array([0xff, 0xd8, ...body, 0xff, 0xda, 0, 2])
}
const jfif = (units: number, density: number): [number, number[]] => [
  0xe0,
  [...ascii('JFIF\0'), 1, 2, units, ...u16(density), ...u16(density), 0, 0],
]
// Exif with IFD0 holding XResolution 400/2 and ResolutionUnit inch, big-endian.
const ifd = [0, 2, ...[1, 26, 0, 5, ...u32(1), ...u32(38)], ...[1, 40, 0, 3, ...u32(1), 0, 2, 0, 0], ...u32(0)]
const exif: [number, number[]] = [0xe1, [...ascii('Exif\0\0MM'), 0, 42, ...u32(8), ...ifd, ...u32(400), ...u32(2)]]

describe('declaredDpi', () => {
  const cases: [string, Uint8Array, number | null][] = [
    ['PNG with pHYs per metre', png(phys(5906, 1)), 5906 * 0.0254],
    ['PNG without pHYs', png(['tEXt', ascii('a\0b')]), null],
    ['PNG with an aspect ratio only', png(phys(5906, 0)), null],
    ['PNG stating 5 dpi', png(phys(197, 1)), null],
    ['PNG with pHYs after its data', joinPieces([...pngHead(1, 1), ...chunks([['IDAT', []], phys(5906, 1)])]), null],
    ['JPEG with JFIF in dpi', jpeg(jfif(1, 150)), 150],
    ['JPEG with JFIF in dots per cm', jpeg(jfif(2, 118)), 118 * 2.54],
    ['JPEG with JFIF stating 20000 dpi', jpeg(jfif(1, 20000)), null],
    ['JPEG with an aspect ratio and Exif', jpeg(jfif(0, 1), exif), 200],
    ['JPEG with neither', jpeg(jfif(0, 1)), null],
    ['junk', new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9]), null],
    ['nothing', new Uint8Array(), null],
  ]
  it.each(cases)('%s', (_, bytes, dpi) => {
    expect(declaredDpi(bytes)).toBe(dpi)
  })

  it('never throws on a file cut short or a length that points past the end', () => {
    for (const [, bytes, dpi] of cases) {
      for (let end = 0; end < bytes.length; end++) {
        expect([null, dpi]).toContain(declaredDpi(bytes.subarray(0, end)))
      }
    }
    const runaway = png(['tEXt', ascii('a\0b')], phys(5906, 1))
    runaway.set(u32(0xfffffff0), 33) // the tEXt's length, past the pHYs and the end
    expect(declaredDpi(runaway)).toBeNull()
  })

  it('reads a file through its Blob', async () => {
    expect(await fileDpi(new Blob([jpeg(jfif(1, 150)) as BlobPart]))).toBe(150)
    expect(await fileDpi(new Blob(['not an image']))).toBeNull()
  })
})
