// An incoming PNG that is already what flattening would make of it: 8-bit
// RGB, so opaque, with no chunk that changes how its samples are shown. Its
// own bytes are then the PNG of exactly its pixels, and the slot can hold
// them instead of a new encoding, once every byte of them has been checked.
import { crc32 } from './encode'
import { chunkType, startsAsPng, type PngSize } from './header'

// Chunks that leave the pixels as they are stored. Colour and gamma chunks,
// transparency, orientation, animation and any unknown chunk send the image
// the long way.
const HARMLESS = new Set(['pHYs', 'tEXt', 'zTXt', 'iTXt', 'tIME'])
const HIGHEST_FILTER = 4 // Paeth

// Inflates a zlib stream piece by piece, failing on a stream that is cut
// short, runs on, or does not match its Adler-32.
export type Inflater = (stream: Uint8Array<ArrayBuffer>) => AsyncIterable<Uint8Array>

// Compressed bytes are fed to the inflater this many at a time.
const INFLATE_INPUT = 1 << 20

// The platform's zlib, many times faster here than inflating in script. The
// bytes are fed from memory: streamed from a Blob, they went to another
// process and back first, which for a 21 MB PNG cost that process 0.4 s of
// processor time while both workers were busy.
export async function* inflateStream(stream: Uint8Array<ArrayBuffer>): AsyncIterable<Uint8Array> {
  let at = 0
  const source = new ReadableStream<Uint8Array<ArrayBuffer>>({
    pull(controller) {
      if (at >= stream.length) return controller.close()
      controller.enqueue(stream.subarray(at, at + INFLATE_INPUT))
      at += INFLATE_INPUT
    },
  })
  const reader = source.pipeThrough(new DecompressionStream('deflate')).getReader()
  try {
    for (;;) {
      const { done, value } = await reader.read()
      if (done) return
      yield value
    }
  } finally {
    reader.releaseLock()
  }
}

// The PNG's size when its bytes can be held as they are, else null. Checks
// every chunk's CRC, and that the image data inflates, with a matching
// Adler-32, to exactly one filter byte and `width` RGB pixels per row.
export async function heldAsIs(bytes: Uint8Array, inflate: Inflater = inflateStream): Promise<PngSize | null> {
  try {
    const found = structure(bytes)
    return found && (await rowsWhole(found.data, found.size, inflate)) ? found.size : null
  } catch {
    return null // an inflate that fails, or sizes past what the page can hold
  }
}

// What the first chunks tell without reading on: an 8-bit RGB PNG with no
// chunk before its image data that would send it the long way.
export function mayBeHeldAsIs(bytes: Uint8Array): boolean {
  if (bytes.length < 8 + 25 || !startsAsPng(bytes)) return false
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const type = (at: number) => chunkType(bytes, at)
  if (type(12) !== 'IHDR' || view.getUint32(8) !== 13) return false
  const [depth, colour, compression, filter, interlace] = bytes.subarray(24, 29)
  if (depth !== 8 || colour !== 2 || compression !== 0 || filter !== 0 || interlace !== 0) return false
  for (let at = 33; at + 8 <= bytes.length; at += 12 + view.getUint32(at)) {
    const kind = type(at + 4)
    if (kind === 'IDAT') return true
    if (!HARMLESS.has(kind)) return false
  }
  return false
}

function structure(bytes: Uint8Array): { size: PngSize; data: Uint8Array[] } | null {
  if (bytes.length < 8 + 25 + 12 || !startsAsPng(bytes)) return null
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const type = (at: number) => chunkType(bytes, at)
  let size: PngSize | null = null
  const data: Uint8Array[] = []
  let dataEnded = false
  let at = 8
  for (;;) {
    if (at + 12 > bytes.length) return null
    const length = view.getUint32(at)
    const end = at + 12 + length
    if (end > bytes.length) return null
    const kind = type(at + 4)
    if (crc32(bytes, at + 4, at + 8 + length) !== view.getUint32(at + 8 + length)) return null
    const body = bytes.subarray(at + 8, at + 8 + length)
    if (at === 8) {
      if (kind !== 'IHDR' || length !== 13) return null
      const [depth, colour, compression, filter, interlace] = body.subarray(8)
      if (depth !== 8 || colour !== 2 || compression !== 0 || filter !== 0 || interlace !== 0) return null
      size = { width: view.getUint32(at + 8), height: view.getUint32(at + 12) }
    } else if (kind === 'IDAT') {
      if (dataEnded) return null
      data.push(body)
    } else if (kind === 'IEND') {
      if (end !== bytes.length || length !== 0) return null
      break
    } else if (HARMLESS.has(kind)) {
      if (data.length) dataEnded = true
    } else {
      return null
    }
    at = end
  }
  if (!size || !data.length || !(size.width > 0 && size.height > 0)) return null
  return { size, data }
}

async function rowsWhole(parts: Uint8Array[], { width, height }: PngSize, inflate: Inflater): Promise<boolean> {
  const stream = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  let at = 0
  for (const p of parts) {
    stream.set(p, at)
    at += p.length
  }
  // zlib: deflate with a window of at most 32 KiB, no preset dictionary.
  const [cmf, flg] = stream
  if (stream.length < 6 || (cmf & 15) !== 8 || cmf >> 4 > 7 || flg & 32 || ((cmf << 8) | flg) % 31 !== 0) return false
  const stride = width * 3 + 1
  const expected = stride * height
  let seen = 0
  for await (const piece of inflate(stream)) {
    if (seen + piece.length > expected) return false
    // The filter byte that starts each row, where it falls in this piece.
    for (let i = (stride - (seen % stride)) % stride; i < piece.length; i += stride) {
      if (piece[i] > HIGHEST_FILTER) return false
    }
    seen += piece.length
  }
  return seen === expected
}
