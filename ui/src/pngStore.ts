// In-memory PNGs made in the page (alignment results) and the reading back
// of any slot image as bytes.

// Each PNG with the number of holders of its URL: a slot, and the undo of
// an alignment that keeps the image it replaced.
const owned = new Map<string, { blob: Blob; holders: number }>()

export function storePng(bytes: Uint8Array): string {
  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'image/png' })
  const url = URL.createObjectURL(blob)
  owned.set(url, { blob, holders: 1 })
  return url
}

// One more holder of an image already stored; returns the URL.
export function retainImage(url: string): string {
  const entry = owned.get(url)
  if (entry) entry.holders++
  return url
}

// Called when a holder lets go of an image; the last one frees it. Only our
// own object URLs are freed.
export function releaseImage(url: string) {
  const entry = owned.get(url)
  if (!entry || --entry.holders > 0) return
  owned.delete(url)
  URL.revokeObjectURL(url)
}

// Taken when an alignment starts, so that a slot cleared or refilled while
// the bytes are being read cannot pull the image away mid-read.
export function imageSource(url: string): Blob | string {
  return owned.get(url)?.blob ?? url
}

// Settles once the image behind url is decoded for display, or cannot be.
// Work started after it then does not take the processor from that decoding.
export function decodedForDisplay(url: string): Promise<void> {
  const image = new Image()
  if (typeof image.decode !== 'function') return Promise.resolve()
  image.src = url
  return image.decode().catch(() => {})
}

export async function readImageBytes(source: Blob | string): Promise<Uint8Array> {
  if (typeof source !== 'string') return new Uint8Array(await source.arrayBuffer())
  const response = await fetch(source)
  if (!response.ok) throw new Error(`the slot image could not be read (${response.status})`)
  return new Uint8Array(await response.arrayBuffer())
}

// Width and height from a PNG's header, or null when the bytes do not start
// like a PNG.
export function pngSize(bytes: Uint8Array): { width: number; height: number } | null {
  const signature = [137, 80, 78, 71, 13, 10, 26, 10]
  if (bytes.length < 24 || signature.some((b, i) => bytes[i] !== b)) return null
  const header = new DataView(bytes.buffer, bytes.byteOffset, 24)
  if (header.getUint32(12) !== 0x49484452) return null // "IHDR"
  return { width: header.getUint32(16), height: header.getUint32(20) }
}
