// The PNG writer for flattened images. They are opaque, so the file is 8-bit
// RGB: each row Up-filtered (one subtraction per byte), then deflated in the
// fastest way that suits the rows. A page's rows (mostly long runs) take
// run-length matching only: within a fifth of level-1 deflate in size, at
// half its time. A photo's (hardly any runs, nothing repeated) take Huffman
// coding alone: as small as level-1 deflate, at half its time. Rows whose
// sample shrinks much further with repeats found (patterns, synthetic
// pictures) take level-1 deflate. A large image is deflated in two parts,
// one per worker, each ending on a byte boundary so that the second
// continues the first's stream; each part is its own IDAT chunk.
import { Deflate, constants } from 'pako'

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]
const FILTER_UP = 2
// Deflate with a 32 KiB window, no preset dictionary, fastest compression.
const ZLIB_HEADER = [0x78, 0x01]
// pako's output buffers; the parts are handed on as these pieces, uncopied.
const OUTPUT_CHUNK = 1 << 20

// CRC-32 eight bytes at a time: table k gives the CRC of a byte followed by
// k zero bytes. About three times as fast here as a byte at a time.
const CRC_TABLES = (() => {
  const table = new Int32Array(8 * 256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c
  }
  for (let n = 0; n < 256; n++) {
    for (let k = 1; k < 8; k++) {
      const before = table[(k - 1) * 256 + n]
      table[k * 256 + n] = (before >>> 8) ^ table[before & 0xff]
    }
  }
  return table
})()

// The CRC of bytes following those whose CRC is `crc`.
function crcOn(crc: number, bytes: Uint8Array, from = 0, to = bytes.length): number {
  const t = CRC_TABLES
  let c = ~crc
  let i = from
  for (; i + 8 <= to; i += 8) {
    const lo = c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24))
    const hi = bytes[i + 4] | (bytes[i + 5] << 8) | (bytes[i + 6] << 16) | (bytes[i + 7] << 24)
    c =
      t[1792 + (lo & 0xff)] ^
      t[1536 + ((lo >>> 8) & 0xff)] ^
      t[1280 + ((lo >>> 16) & 0xff)] ^
      t[1024 + (lo >>> 24)] ^
      t[768 + (hi & 0xff)] ^
      t[512 + ((hi >>> 8) & 0xff)] ^
      t[256 + ((hi >>> 16) & 0xff)] ^
      t[hi >>> 24]
  }
  for (; i < to; i++) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8)
  return ~c >>> 0
}

export function crc32(bytes: Uint8Array, from: number, to: number): number {
  return crcOn(0, bytes, from, to)
}

const ADLER_BASE = 65521

export function adler32(data: Uint8Array): number {
  let a = 1
  let b = 0
  // 5552 bytes is the most that can be summed before b may pass 2^53.
  for (let start = 0; start < data.length; start += 5552) {
    const end = Math.min(start + 5552, data.length)
    for (let i = start; i < end; i++) {
      a += data[i]
      b += a
    }
    a %= ADLER_BASE
    b %= ADLER_BASE
  }
  return (b * 65536 + a) >>> 0
}

// The Adler-32 of two byte runs one after the other, from the checksum of
// each and the length of the second.
export function adler32Combine(first: number, second: number, secondLength: number): number {
  const rem = secondLength % ADLER_BASE
  const a1 = first & 0xffff
  const b1 = first >>> 16
  const a2 = second & 0xffff
  const b2 = second >>> 16
  const a = (a1 + a2 + ADLER_BASE - 1) % ADLER_BASE
  const b = (((rem * a1) % ADLER_BASE) + b1 + b2 + ADLER_BASE - rem) % ADLER_BASE
  return (b * 65536 + a) >>> 0
}

// Rows from..height-1 as the PNG's image data before compression: a filter
// byte, then the row's RGB bytes less those of the row above (row from-1 of
// the same pixels, when from > 0). Alpha is dropped unread past the colour:
// the pixels have been drawn onto opaque white.
export function filteredRows(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number, from = 0): Uint8Array {
  if (rgba.length !== width * height * 4) throw new Error(`${rgba.length} bytes are not ${width}x${height} RGBA pixels`)
  if (!(from >= 0 && from < height)) throw new Error(`row ${from} is not among ${height}`)
  const stride = width * 3
  const out = new Uint8Array((height - from) * (stride + 1))
  let o = 0
  let p = from * width * 4
  for (let y = from; y < height; y++) {
    out[o++] = FILTER_UP
    if (y === 0) {
      for (let x = 0; x < width; x++, p += 4) {
        out[o++] = rgba[p]
        out[o++] = rgba[p + 1]
        out[o++] = rgba[p + 2]
      }
    } else {
      const above = p - width * 4
      for (let x = 0, q = above; x < width; x++, p += 4, q += 4) {
        out[o++] = rgba[p] - rgba[q]
        out[o++] = rgba[p + 1] - rgba[q + 1]
        out[o++] = rgba[p + 2] - rgba[q + 2]
      }
    }
  }
  return out
}

// Above this share of bytes in long runs (in a sample of the rows), the
// rows are a page's: about 0 for the photos here, over 0.9 for the pages.
const PAGE_RUN_SHARE = 0.05
const LONG_RUN = 8
const SAMPLE_EVERY = 16
// Level-1 deflate is taken when it makes the sample this much smaller than
// Huffman coding alone; on the photos here the two are within 1%.
const REPEATS_GAIN = 0.8
const TRIAL_BYTES = 256 << 10

// The share of bytes that lie in runs of LONG_RUN or more equal bytes, in
// every SAMPLE_EVERY-th row.
export function longRunShare(rows: Uint8Array, stride: number): number {
  let inRuns = 0
  let seen = 0
  for (let start = 0; start + stride <= rows.length; start += stride * SAMPLE_EVERY) {
    // Past the filter byte.
    let run = 1
    for (let i = start + 2; i <= start + stride; i++) {
      if (i < start + stride && rows[i] === rows[i - 1]) {
        run++
      } else {
        if (run >= LONG_RUN) inRuns += run
        run = 1
      }
    }
    seen += stride - 1
  }
  return seen ? inRuns / seen : 0
}

export type Coding = 'runs' | 'huffman' | 'repeats'

const PAKO_STRATEGY: Record<Coding, number> = {
  runs: constants.Z_RLE,
  huffman: constants.Z_HUFFMAN_ONLY,
  repeats: constants.Z_DEFAULT_STRATEGY,
}

function deflatedSize(sample: Uint8Array, coding: Coding): number {
  const deflate = new Deflate({ level: 1, strategy: PAKO_STRATEGY[coding], raw: true })
  deflate.push(sample, constants.Z_FINISH)
  return deflate.result?.length ?? sample.length
}

// How the rows are best deflated: by their long runs, else by a trial of
// both codings on rows spread over the image.
export function codingFor(rows: Uint8Array, stride: number): Coding {
  if (longRunShare(rows, stride) >= PAGE_RUN_SHARE) return 'runs'
  const count = Math.floor(rows.length / stride)
  const take = Math.max(1, Math.min(count, Math.floor(TRIAL_BYTES / stride)))
  const sample = new Uint8Array(take * stride)
  for (let i = 0; i < take; i++) {
    const row = Math.floor((i * count) / take)
    sample.set(rows.subarray(row * stride, (row + 1) * stride), i * stride)
  }
  return deflatedSize(sample, 'repeats') < deflatedSize(sample, 'huffman') * REPEATS_GAIN ? 'repeats' : 'huffman'
}

// Raw deflate of the rows. The last part ends the stream; any other ends
// with a sync flush, on a byte boundary, for the next part to follow.
export function deflatePart(
  rows: Uint8Array,
  last: boolean,
  coding: Coding = 'runs',
  onPiece?: (piece: Uint8Array) => void,
): Uint8Array[] {
  const deflate = new Deflate({ level: 1, strategy: PAKO_STRATEGY[coding], raw: true, chunkSize: OUTPUT_CHUNK })
  // Kept as pako hands them out, rather than joined into one copy.
  const pieces: Uint8Array[] = []
  deflate.onData = (piece) => {
    pieces.push(piece as Uint8Array)
    onPiece?.(piece as Uint8Array)
  }
  deflate.onEnd = (status) => {
    deflate.err = status
  }
  const ok = deflate.push(rows, last ? constants.Z_FINISH : constants.Z_SYNC_FLUSH)
  if (!ok || deflate.err) throw new Error(`the image data could not be compressed (${deflate.msg || deflate.err})`)
  return pieces
}

// One chunk of a PNG, as pieces: its length and type, its data, its CRC.
export function pngChunk(type: string, data: Uint8Array[]): Uint8Array[] {
  const length = data.reduce((n, piece) => n + piece.length, 0)
  const head = new Uint8Array(8)
  new DataView(head.buffer).setUint32(0, length)
  for (let i = 0; i < 4; i++) head[4 + i] = type.charCodeAt(i)
  let crc = crcOn(0, head, 4, 8)
  for (const piece of data) crc = crcOn(crc, piece)
  const tail = new Uint8Array(4)
  new DataView(tail.buffer).setUint32(0, crc)
  return [head, ...data, tail]
}

// The signature and the header of an 8-bit RGB PNG.
export function pngHead(width: number, height: number): Uint8Array[] {
  const header = new Uint8Array(13)
  const view = new DataView(header.buffer)
  view.setUint32(0, width)
  view.setUint32(4, height)
  header[8] = 8 // bits per sample
  header[9] = 2 // RGB
  // compression, filter method and interlace stay 0
  return [new Uint8Array(SIGNATURE), ...pngChunk('IHDR', [header])]
}

// The end of the image data (the Adler-32 of all rows, in an IDAT of its
// own) and the end of the file.
export function pngTail(adler: number): Uint8Array[] {
  const sum = new Uint8Array(4)
  new DataView(sum.buffer).setUint32(0, adler)
  return [...pngChunk('IDAT', [sum]), ...pngChunk('IEND', [])]
}

export interface EncodedPart {
  idat: Uint8Array[] // one IDAT chunk, as pieces
  adler: number // of the part's filtered rows
  length: number // of the part's filtered rows
}

// Rows from..height-1 of RGBA pixels (row from-1 above them, when from > 0).
// The first part of an image carries the stream's header, the last one
// ends the stream.
export interface PartRows {
  rgba: Uint8Array | Uint8ClampedArray
  width: number
  height: number
  from: number
  first: boolean
  last: boolean
}

// The rows as one IDAT chunk.
export function encodePart(
  { rgba, width, height, from, first, last }: PartRows,
  onPiece?: (piece: Uint8Array) => void,
): EncodedPart {
  const rows = filteredRows(rgba, width, height, from)
  const data = deflatePart(rows, last, codingFor(rows, width * 3 + 1), onPiece)
  if (first) data.unshift(new Uint8Array(ZLIB_HEADER))
  return { idat: pngChunk('IDAT', data), adler: adler32(rows), length: rows.length }
}

// The compressed data is made into Blobs as it comes, a few MB at a time,
// so that their bytes travel to the process that keeps Blobs while the rest
// is compressed; otherwise the part's Blob came 150-200 ms after it.
const BLOB_BATCH = 4 << 20

export interface EncodedPartBlob {
  idat: Blob
  adler: number
  length: number
}

// encodePart, as one Blob of the IDAT chunk.
export function encodePartBlob(rows: PartRows, batchBytes = BLOB_BATCH): EncodedPartBlob {
  const early: Blob[] = []
  let batch: Uint8Array<ArrayBuffer>[] = []
  let batched = 0
  let inEarly = 0
  const part = encodePart(rows, (piece) => {
    batch.push(piece as Uint8Array<ArrayBuffer>)
    batched += piece.length
    if (batched < batchBytes) return
    early.push(new Blob(batch))
    inEarly += batch.length
    batch = []
    batched = 0
  })
  // The chunk's pieces: its head (and the stream's header, in a first part),
  // the compressed data, its CRC. The data's leading pieces are in `early`.
  const idat = part.idat as Uint8Array<ArrayBuffer>[]
  const dataFrom = idat.length - 1 - (inEarly + batch.length)
  const blob = new Blob([...idat.slice(0, dataFrom), ...early, ...idat.slice(dataFrom + inEarly)])
  return { idat: blob, adler: part.adler, length: part.length }
}

// A whole PNG of the pixels, as pieces to be joined (into a Blob).
export function encodePngPieces(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): Uint8Array[] {
  if (!(width > 0 && height > 0)) throw new Error('the image has no pixel size')
  const part = encodePart({ rgba, width, height, from: 0, first: true, last: true })
  return [...pngHead(width, height), ...part.idat, ...pngTail(part.adler)]
}

export function joinPieces(pieces: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(pieces.reduce((n, piece) => n + piece.length, 0))
  let at = 0
  for (const piece of pieces) {
    out.set(piece, at)
    at += piece.length
  }
  return out
}

export function encodePng(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): Uint8Array {
  return joinPieces(encodePngPieces(rgba, width, height))
}
