// The resolution an image file states about itself, read from its header as
// the host reads it (src/align/image_resolution.cpp) and with the same
// arithmetic, so that the window searches a file as ornivo-diff does. The PNG
// a slot holds is made anew for most files and states none, so the file's
// own is read when it comes in.

// What a stated resolution must lie within to be believed.
export const MIN_DPI = 10
export const MAX_DPI = 10000

const METRES_PER_INCH = 0.0254
const CENTIMETRES_PER_INCH = 2.54

// How much of a file is read for it: a JPEG's markers before its scan (Exif,
// ICC profile) and a PNG's chunks before its image data fit well within.
export const HEADER_BYTES = 1 << 20

const believable = (dpi: number) => (dpi >= MIN_DPI && dpi <= MAX_DPI ? dpi : null)

// Every read is checked against the end: offsets come from the file.
class Reader {
  constructor(
    readonly bytes: Uint8Array,
    readonly little = false,
  ) {}
  has(at: number, size: number) {
    return at >= 0 && size >= 0 && at + size <= this.bytes.length
  }
  u16(at: number): number | null {
    if (!this.has(at, 2)) return null
    const [a, b] = [this.bytes[at], this.bytes[at + 1]]
    return this.little ? a | (b << 8) : (a << 8) | b
  }
  u32(at: number): number | null {
    const high = this.u16(at + (this.little ? 2 : 0))
    const low = this.u16(at + (this.little ? 0 : 2))
    return high === null || low === null ? null : high * 0x10000 + low
  }
  startsWith(at: number, text: string) {
    return this.has(at, text.length) && [...text].every((c, i) => this.bytes[at + i] === c.charCodeAt(0))
  }
}

// PNG: chunks up to the first IDAT; pHYs in pixels per metre (unit 1).
function pngDpi(bytes: Uint8Array): number | null {
  const r = new Reader(bytes)
  for (let at = 8; r.has(at, 8); ) {
    const length = r.u32(at)!
    if (r.startsWith(at + 4, 'pHYs')) {
      if (length < 9 || !r.has(at + 8, 9)) return null
      if (bytes[at + 16] !== 1) return null // 0: an aspect ratio only
      return believable(r.u32(at + 8)! * METRES_PER_INCH)
    }
    if (r.startsWith(at + 4, 'IDAT') || r.startsWith(at + 4, 'IEND')) break
    at += 12 + length // length, type, data, CRC
  }
  return null
}

// TIFF, also inside Exif: IFD0's XResolution in its ResolutionUnit (1: none,
// 2 or absent: inch, 3: centimetre). `tiff` starts at the byte-order mark.
function tiffDpi(tiff: Uint8Array): number | null {
  const little = new Reader(tiff).startsWith(0, 'II')
  const r = new Reader(tiff, little)
  if (!little && !r.startsWith(0, 'MM')) return null
  if (r.u16(2) !== 42) return null
  const ifd = r.u32(4)
  const entries = ifd === null ? null : r.u16(ifd)
  if (ifd === null || entries === null) return null
  let resolution: number | null = null
  let unit = 2
  for (let i = 0; i < entries; i++) {
    const entry = ifd + 2 + 12 * i
    const [tag, type] = [r.u16(entry), r.u16(entry + 2)]
    if (tag === null || type === null || !r.has(entry, 12)) return null
    if (tag === 282 && type === 5) {
      // XResolution, a RATIONAL at the offset given
      const value = r.u32(entry + 8)!
      const [numerator, denominator] = [r.u32(value), r.u32(value + 4)]
      if (numerator === null || !denominator) return null
      resolution = numerator / denominator
    } else if (tag === 296 && type === 3) {
      unit = r.u16(entry + 8)! // ResolutionUnit, a SHORT
    }
  }
  if (resolution === null) return null
  if (unit === 2) return believable(resolution)
  if (unit === 3) return believable(resolution * CENTIMETRES_PER_INCH)
  return null
}

// JPEG: the markers before the scan. JFIF's density when it states a
// believable one in inches or centimetres, else Exif's.
function jpegDpi(bytes: Uint8Array): number | null {
  const r = new Reader(bytes)
  let exif: number | null = null
  let at = 2
  while (r.has(at, 2)) {
    if (bytes[at] !== 0xff) break
    const marker = bytes[at + 1]
    if (marker === 0xff) {
      at++ // fill byte
      continue
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2 // no length
      continue
    }
    if (marker === 0xda || marker === 0xd9) break // start of scan, end of image
    const length = r.u16(at + 2)
    if (length === null || length < 2 || !r.has(at + 2, length)) break
    const [data, size] = [at + 4, length - 2]
    if (marker === 0xe0 && size >= 12 && r.startsWith(data, 'JFIF\0')) {
      const units = bytes[data + 7]
      const density = r.u16(data + 8)!
      const perInch = units === 1 ? density : units === 2 ? density * CENTIMETRES_PER_INCH : null
      const stated = perInch === null ? null : believable(perInch)
      if (stated !== null) return stated
    } else if (marker === 0xe1 && exif === null && size > 6 && r.startsWith(data, 'Exif\0\0')) {
      exif = tiffDpi(bytes.subarray(data + 6, data + size))
    }
    at += 2 + length
  }
  return exif
}

// BMP: pixels per metre in a BITMAPINFOHEADER or later; the value is signed.
function bmpDpi(bytes: Uint8Array): number | null {
  const r = new Reader(bytes, true)
  const header = r.u32(14)
  if (header === null || header < 40) return null
  const perMetre = r.u32(38)
  if (perMetre === null || perMetre > 0x7fffffff) return null
  return believable(perMetre * METRES_PER_INCH)
}

// The horizontal resolution in dots per inch that the bytes state (PNG pHYs,
// JPEG JFIF or Exif, TIFF, BMP), or null when they state none, only an aspect
// ratio, or something outside MIN_DPI..MAX_DPI. Never throws.
export function declaredDpi(bytes: Uint8Array): number | null {
  const r = new Reader(bytes)
  if (r.startsWith(0, '\x89PNG\r\n\x1a\n')) return pngDpi(bytes)
  if (r.has(0, 3) && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return jpegDpi(bytes)
  if (r.startsWith(0, 'II*') || r.startsWith(0, 'MM')) return tiffDpi(bytes)
  if (r.startsWith(0, 'BM')) return bmpDpi(bytes)
  return null
}

// The resolution a file states in its first HEADER_BYTES, null when it states
// none or cannot be read.
export async function fileDpi(file: Blob): Promise<number | null> {
  try {
    return declaredDpi(new Uint8Array(await file.slice(0, HEADER_BYTES).arrayBuffer()))
  } catch {
    return null
  }
}
