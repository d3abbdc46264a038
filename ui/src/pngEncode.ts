// The PNG writer for flattened images. They are opaque, so the file is 8-bit
// RGB: each row Up-filtered (one subtraction per byte), deflated at level 1.
import { zlibSync } from 'fflate'
import { zlib } from 'libdeflate'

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

export function crc32(bytes: Uint8Array, from: number, to: number): number {
  let c = 0xffffffff
  for (let i = from; i < to; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

// The rows as the PNG's image data before compression: a filter byte, then
// the row's RGB bytes less those of the row above. Alpha is dropped unread
// past the colour: the pixels have been drawn onto opaque white.
export function filteredRows(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): Uint8Array {
  if (rgba.length !== width * height * 4) throw new Error(`${rgba.length} bytes are not ${width}x${height} RGBA pixels`)
  const stride = width * 3
  const out = new Uint8Array(height * (stride + 1))
  let o = 0
  let p = 0
  for (let y = 0; y < height; y++) {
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

// A PNG file around image data that is already zlib-compressed.
export function pngFile(width: number, height: number, zlibData: Uint8Array): Uint8Array {
  const size = SIGNATURE.length + (12 + 13) + (12 + zlibData.length) + 12
  const out = new Uint8Array(size)
  const view = new DataView(out.buffer)
  out.set(SIGNATURE, 0)
  let at = SIGNATURE.length
  const chunk = (type: string, body: (start: number) => number) => {
    const start = at + 8
    for (let i = 0; i < 4; i++) out[at + 4 + i] = type.charCodeAt(i)
    const length = body(start)
    view.setUint32(at, length)
    view.setUint32(start + length, crc32(out, at + 4, start + length))
    at = start + length + 4
  }
  chunk('IHDR', (s) => {
    view.setUint32(s, width)
    view.setUint32(s + 4, height)
    out[s + 8] = 8 // bits per sample
    out[s + 9] = 2 // RGB
    // compression, filter method and interlace stay 0
    return 13
  })
  chunk('IDAT', (s) => {
    out.set(zlibData, s)
    return zlibData.length
  })
  chunk('IEND', () => 0)
  return out
}

function adler32(data: Uint8Array): number {
  let a = 1
  let b = 0
  // 5552 bytes is the most that can be summed before b may pass 2^53.
  for (let start = 0; start < data.length; start += 5552) {
    const end = Math.min(start + 5552, data.length)
    for (let i = start; i < end; i++) {
      a += data[i]
      b += a
    }
    a %= 65521
    b %= 65521
  }
  return (b * 65536 + a) >>> 0
}

export type ZlibCompressor = (data: Uint8Array, level: number) => Uint8Array

// The rows as a zlib stream. libdeflate, compiled to WebAssembly, took half
// the time of the fastest deflate written in JavaScript here (fflate) and
// wrote smaller files. It works in at most 2 GiB of its own memory, holding
// the rows and the output at once, and its wrapper does not check that its
// allocations succeed: rows it cannot hold for certain, a failure, or a
// stream whose checksum is not that of the rows go to fflate instead.
export const FAST_DEFLATE_LIMIT = 640 << 20

export function deflateRows(rows: Uint8Array, fast: ZlibCompressor = zlib, limit = FAST_DEFLATE_LIMIT): Uint8Array {
  if (rows.length <= limit) {
    try {
      const stream = fast(rows, 1)
      const n = stream.length
      const trailer = n >= 6 ? ((stream[n - 4] << 24) | (stream[n - 3] << 16) | (stream[n - 2] << 8) | stream[n - 1]) >>> 0 : -1
      if (trailer === adler32(rows)) return stream
    } catch {
      // memory refused inside the module: the slower path still has the heap
    }
  }
  return zlibSync(rows, { level: 1 })
}

export function encodePng(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): Uint8Array {
  if (!(width > 0 && height > 0)) throw new Error('the image has no pixel size')
  return pngFile(width, height, deflateRows(filteredRows(rgba, width, height)))
}
