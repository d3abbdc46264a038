// In-memory PNGs made in the page (alignment results) and the reading back
// of any slot image as bytes.

const owned = new Map<string, Blob>()

export function storePng(bytes: Uint8Array): string {
  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'image/png' })
  const url = URL.createObjectURL(blob)
  owned.set(url, blob)
  return url
}

// Called when a slot lets go of an image; only our own object URLs are freed.
export function releaseImage(url: string) {
  if (owned.delete(url)) URL.revokeObjectURL(url)
}

// Taken when an alignment starts, so that a slot cleared or refilled while
// the bytes are being read cannot pull the image away mid-read.
export function imageSource(url: string): Blob | string {
  return owned.get(url) ?? url
}

export async function readImageBytes(source: Blob | string): Promise<Uint8Array> {
  if (typeof source !== 'string') return new Uint8Array(await source.arrayBuffer())
  const response = await fetch(source)
  if (!response.ok) throw new Error(`the slot image could not be read (${response.status})`)
  return new Uint8Array(await response.arrayBuffer())
}
