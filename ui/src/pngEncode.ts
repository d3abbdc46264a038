// The PNG writer for flattened images. They are opaque, so the file is 8-bit
// RGB: each row Up-filtered (one subtraction per byte), deflated at level 1.
// A large image is encoded as horizontal bands side by side: each band is
// its own deflate stream, every one but the last ending on a byte boundary
// and not final, so the streams join into one; each is its own IDAT chunk,
// and the stream's checksum is combined from the bands'.
import { Deflate, deflateSync } from 'fflate'

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]
const FILTER_UP = 2

const CRC_TABLE = (() => {
  const table = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c >>> 0
  }
  return table
})()

const ADLER_BASE = 65521

function crc32(bytes: Uint8Array, from: number, to: number): number {
  let c = 0xffffffff
  for (let i = from; i < to; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

type Pixels = Uint8Array | Uint8ClampedArray

// The rows as the PNG's image data before compression: a filter byte, then
// the row's RGB bytes less those of the row above (`above`, the RGBA row
// before the band, for a band's first row). Alpha is dropped unread past the
// colour: the pixels have been drawn onto opaque white.
export function filteredRows(rgba: Pixels, width: number, height: number, above: Pixels | null = null): Uint8Array {
  if (rgba.length !== width * height * 4) throw new Error(`${rgba.length} bytes are not ${width}x${height} RGBA pixels`)
  if (above && above.length !== width * 4) throw new Error(`the row above is not ${width} RGBA pixels`)
  const stride = width * 3
  const out = new Uint8Array(height * (stride + 1))
  let o = 0
  let p = 0
  if (above && height > 0) {
    out[o++] = FILTER_UP
    for (let x = 0, q = 0; x < width; x++, p += 4, q += 4) {
      out[o++] = rgba[p] - above[q]
      out[o++] = rgba[p + 1] - above[q + 1]
      out[o++] = rgba[p + 2] - above[q + 2]
    }
  }
  for (let y = above ? 1 : 0; y < height; y++) {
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

export function adler32(bytes: Uint8Array): number {
  let a = 1
  let b = 0
  for (let i = 0; i < bytes.length; ) {
    // Reduced every 5552 bytes, as zlib does, so the sums stay small.
    const end = Math.min(i + 5552, bytes.length)
    for (; i < end; i++) {
      a += bytes[i]
      b += a
    }
    a %= ADLER_BASE
    b %= ADLER_BASE
  }
  return ((b << 16) | a) >>> 0
}

// The checksum of two byte runs joined, from theirs and the second's length.
export function adler32Combine(first: number, second: number, secondLength: number): number {
  const rem = secondLength % ADLER_BASE
  const a1 = first & 0xffff
  const b1 = first >>> 16
  const a2 = second & 0xffff
  const b2 = second >>> 16
  const a = (a1 + a2 + ADLER_BASE - 1) % ADLER_BASE
  const b = (((rem * a1) % ADLER_BASE) + b1 + b2 + ADLER_BASE - rem) % ADLER_BASE
  return ((b << 16) | a) >>> 0
}

export interface EncodedBand {
  idat: Uint8Array<ArrayBuffer> // a whole IDAT chunk: length, type, data, CRC
  adler: number // of the band's uncompressed image data
  rawLength: number
}

function chunkBytes(type: string, data: Uint8Array, prefix: Uint8Array = new Uint8Array(0)): Uint8Array<ArrayBuffer> {
  const length = prefix.length + data.length
  const out = new Uint8Array(12 + length)
  const view = new DataView(out.buffer)
  view.setUint32(0, length)
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i)
  out.set(prefix, 8)
  out.set(data, 8 + prefix.length)
  view.setUint32(8 + length, crc32(out, 4, 8 + length))
  return out
}

// zlib's header for a deflate stream with a 32 KiB window at a fast level.
const ZLIB_HEADER = new Uint8Array([0x78, 0x01])

// One band of rows: `above` is the RGBA row before it (null for the image's
// first band, whose chunk then starts the zlib stream), `last` says whether
// the deflate stream ends with it.
export function encodeBand(rgba: Pixels, width: number, rows: number, above: Pixels | null, last: boolean): EncodedBand {
  const raw = filteredRows(rgba, width, rows, above)
  let deflated: Uint8Array
  if (last) {
    deflated = deflateSync(raw, { level: 1 })
  } else {
    const parts: Uint8Array[] = []
    const stream = new Deflate({ level: 1 }, (data) => parts.push(data))
    stream.push(raw, false)
    stream.flush(true) // byte-aligned and not final: the next band's stream follows
    deflated = join(parts)
  }
  return { idat: chunkBytes('IDAT', deflated, above ? undefined : ZLIB_HEADER), adler: adler32(raw), rawLength: raw.length }
}

function join(parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  let at = 0
  for (const p of parts) {
    out.set(p, at)
    at += p.length
  }
  return out
}

// The PNG file from its bands in order (the first with above = null, the
// last with last = true).
export function pngFromBands(width: number, height: number, bands: EncodedBand[]): Uint8Array<ArrayBuffer> {
  if (!(width > 0 && height > 0)) throw new Error('the image has no pixel size')
  const header = new Uint8Array(13)
  const view = new DataView(header.buffer)
  view.setUint32(0, width)
  view.setUint32(4, height)
  header[8] = 8 // bits per sample
  header[9] = 2 // RGB
  // compression, filter method and interlace stay 0
  let adler = 1
  for (const band of bands) adler = adler32Combine(adler, band.adler, band.rawLength)
  const trailer = new Uint8Array(4)
  new DataView(trailer.buffer).setUint32(0, adler)
  return join([
    new Uint8Array(SIGNATURE),
    chunkBytes('IHDR', header),
    ...bands.map((band) => band.idat),
    chunkBytes('IDAT', trailer),
    chunkBytes('IEND', new Uint8Array(0)),
  ])
}

export function encodePng(rgba: Pixels, width: number, height: number): Uint8Array<ArrayBuffer> {
  if (!(width > 0 && height > 0)) throw new Error('the image has no pixel size')
  return pngFromBands(width, height, [encodeBand(rgba, width, height, null, true)])
}
