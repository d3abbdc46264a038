import { deflate } from 'pako'
import { describe, expect, it } from 'vitest'
import { heldAsIs, mayBeHeldAsIs } from './asIs'
import { crc32, encodePng, filteredRows, joinPieces, pngChunk, pngHead } from './encode'

const W = 5
const H = 3
const rgba = new Uint8Array(W * H * 4).map((_, i) => (i * 37) & 255)
const good = encodePng(rgba, W, H)

// PNG surgery: the chunks of a file, and a file made of chunks.
interface Chunk {
  type: string
  body: Uint8Array
}
function chunksOf(png: Uint8Array): Chunk[] {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength)
  const out: Chunk[] = []
  for (let at = 8; at < png.length; ) {
    const length = view.getUint32(at)
    out.push({ type: String.fromCharCode(...png.subarray(at + 4, at + 8)), body: png.slice(at + 8, at + 8 + length) })
    at += 12 + length
  }
  return out
}
function fileOf(chunks: Chunk[]): Uint8Array {
  const parts = chunks.map(({ type, body }) => {
    const out = new Uint8Array(12 + body.length)
    const view = new DataView(out.buffer)
    view.setUint32(0, body.length)
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i)
    out.set(body, 8)
    view.setUint32(8 + body.length, crc32(out, 4, 8 + body.length))
    return out
  })
  const total = parts.reduce((n, p) => n + p.length, 8)
  const file = new Uint8Array(total)
  file.set([137, 80, 78, 71, 13, 10, 26, 10])
  let at = 8
  for (const p of parts) {
    file.set(p, at)
    at += p.length
  }
  return file
}
const chunk = (type: string, body: number[] = [1, 2, 3]) => ({ type, body: new Uint8Array(body) })
const edit = (change: (chunks: Chunk[]) => Chunk[]) => fileOf(change(chunksOf(good)))
const header = (at: number, value: number) =>
  edit((cs) => cs.map((c) => (c.type === 'IHDR' ? { ...c, body: c.body.map((b, i) => (i === at ? value : b)) } : c)))
// Image data of the right length but made otherwise.
const withRows = (rows: Uint8Array, height = H) =>
  joinPieces([...pngHead(W, height), ...pngChunk('IDAT', [deflate(rows)]), ...pngChunk('IEND', [])])

describe('a PNG held as it came', () => {
  it('takes an 8-bit RGB PNG whose every byte checks out, also with its data split and text around it', async () => {
    expect(await heldAsIs(good)).toEqual({ width: W, height: H })
    const split = edit((cs) =>
      cs.flatMap((c) =>
        c.type === 'IDAT'
          ? [{ type: 'IDAT', body: c.body.slice(0, 4) }, { type: 'IDAT', body: c.body.slice(4) }]
          : c.type === 'IEND'
            ? [chunk('tEXt', [65, 0, 66]), c]
            : c.type === 'IHDR'
            ? [c, chunk('pHYs', [0, 0, 11, 19, 0, 0, 11, 19, 1])]
            : [c],
      ),
    )
    expect(await heldAsIs(split)).toEqual({ width: W, height: H })
  })

  const flipped = good.slice()
  flipped[20] ^= 1 // in IHDR, under its CRC

  it.each([
    { what: 'a gamma chunk', png: edit((cs) => [cs[0], chunk('gAMA', [0, 0, 177, 143]), ...cs.slice(1)]) },
    { what: 'a transparency chunk', png: edit((cs) => [cs[0], chunk('tRNS', [0, 0, 0, 0, 0, 0]), ...cs.slice(1)]) },
    { what: 'a colour profile', png: edit((cs) => [cs[0], chunk('iCCP'), ...cs.slice(1)]) },
    { what: 'an orientation', png: edit((cs) => [cs[0], chunk('eXIf'), ...cs.slice(1)]) },
    { what: 'an animation', png: edit((cs) => [cs[0], chunk('acTL', [0, 0, 0, 2, 0, 0, 0, 0]), ...cs.slice(1)]) },
    { what: 'an unknown chunk', png: edit((cs) => [cs[0], chunk('prVt'), ...cs.slice(1)]) },
    { what: 'data split by another chunk', png: edit((cs) => cs.flatMap((c) => (c.type === 'IDAT' ? [{ type: 'IDAT', body: c.body.slice(0, 4) }, chunk('tEXt', [65, 0, 66]), { type: 'IDAT', body: c.body.slice(4) }] : [c]))) },
    { what: 'RGBA', png: header(9, 6) },
    { what: '16 bits per sample', png: header(8, 16) },
    { what: 'interlacing', png: header(12, 1) },
    { what: 'a bad CRC', png: flipped },
    { what: 'a file cut short', png: good.slice(0, good.length - 20) },
    { what: 'no end chunk', png: edit((cs) => cs.filter((c) => c.type !== 'IEND')) },
    { what: 'bytes after the end', png: new Uint8Array([...good, 0]) },
    { what: 'a row less than the header says', png: withRows(filteredRows(rgba, W, H), H + 1) },
    { what: 'a row more than the header says', png: withRows(filteredRows(rgba, W, H), H - 1) },
    { what: 'a filter type past Paeth', png: withRows(filteredRows(rgba, W, H).map((b, i) => (i === 0 ? 5 : b))) },
    {
      what: 'a wrong Adler-32',
      png: edit((cs) => cs.map((c) => (c.type === 'IDAT' ? { ...c, body: c.body.map((b, i) => (i === c.body.length - 1 ? b ^ 1 : b)) } : c))),
    },
    { what: 'a GIF', png: new TextEncoder().encode('GIF89a'.padEnd(64, '\0')) },
    { what: 'a stream cut short inside', png: edit((cs) => cs.map((c) => (c.type === 'IDAT' ? { ...c, body: new Uint8Array([...c.body.slice(0, 6), ...c.body.slice(-4)]) } : c))) },
  ])('leaves a PNG with $what to be flattened', async ({ png }) => {
    expect(await heldAsIs(png)).toBeNull()
  })

  it('reads the rows as they come, filter bytes checked across pieces', async () => {
    const rows = filteredRows(rgba, W, H)
    const inPieces = (cut: number, last = rows) =>
      async function* () {
        yield last.subarray(0, cut)
        yield last.subarray(cut)
      }
    for (const cut of [1, W * 3 + 1, W * 3 + 2, rows.length - 1]) {
      expect(await heldAsIs(good, inPieces(cut))).toEqual({ width: W, height: H })
      const bad = rows.slice()
      bad[W * 3 + 1] = 9 // the second row's filter byte
      expect(await heldAsIs(good, inPieces(cut, bad))).toBeNull()
    }
  })
})

describe('the first look at a PNG', () => {
  it.each([
    { what: 'an 8-bit RGB PNG', png: good, may: true },
    { what: 'text before the data', png: edit((cs) => [cs[0], chunk('tEXt', [65, 0, 66]), ...cs.slice(1)]), may: true },
    { what: 'a colour profile before the data', png: edit((cs) => [cs[0], chunk('sRGB', [0]), ...cs.slice(1)]), may: false },
    { what: 'RGBA', png: header(9, 6), may: false },
    { what: 'no data within the bytes looked at', png: good.slice(0, 33), may: false },
    { what: 'a JPEG', png: new Uint8Array(64).fill(0xff), may: false },
  ])('$what: $may', ({ png, may }) => {
    expect(mayBeHeldAsIs(png)).toBe(may)
  })
})
