// What a PNG's first bytes tell without decoding it: whether it is one, its
// chunks' types, its pixel size.

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10]

export interface PngSize {
  width: number
  height: number
}

// Whether the bytes start with the PNG signature.
export function startsAsPng(bytes: Uint8Array): boolean {
  return bytes.length >= SIGNATURE.length && SIGNATURE.every((b, i) => bytes[i] === b)
}

// The four letters of the chunk type at `at`.
export function chunkType(bytes: Uint8Array, at: number): string {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3])
}

// Width and height from a PNG's header, or null when the bytes do not start
// like a PNG.
export function pngSize(bytes: Uint8Array): PngSize | null {
  if (bytes.length < 24 || !startsAsPng(bytes) || chunkType(bytes, 12) !== 'IHDR') return null
  const header = new DataView(bytes.buffer, bytes.byteOffset, 24)
  return { width: header.getUint32(16), height: header.getUint32(20) }
}
