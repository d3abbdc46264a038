// In-memory PNGs made in the page (alignment results) and the reading back
// of any slot image as bytes.

// What the page shows of a PNG without decoding it again: its pixels, made
// where the PNG was made or decoded once off the page's thread, and a small
// thumbnail for its slot.
export interface Picture {
  bitmap: ImageBitmap
  thumbnail: Blob
}

interface Entry {
  blob: Blob
  holders: number
  bitmap?: ImageBitmap
  thumbnailUrl?: string
}

// Each PNG with the number of holders of its URL: a slot, and the undo of
// an alignment that keeps the image it replaced.
const owned = new Map<string, Entry>()

// Bytes become a Blob here, on the page's thread; a Blob made in a worker
// costs the page nothing.
export function storePng(png: Uint8Array | Blob, picture?: Picture): string {
  const blob = png instanceof Blob ? png : new Blob([png as Uint8Array<ArrayBuffer>], { type: 'image/png' })
  const url = URL.createObjectURL(blob)
  owned.set(url, { blob, holders: 1 })
  if (picture) setPicture(url, picture)
  return url
}

// Gives a stored PNG its picture; one that is no longer held is let go.
function setPicture(url: string, picture: Picture) {
  const entry = owned.get(url)
  if (!entry) {
    picture.bitmap.close()
    return
  }
  entry.bitmap?.close()
  if (entry.thumbnailUrl) URL.revokeObjectURL(entry.thumbnailUrl)
  entry.bitmap = picture.bitmap
  entry.thumbnailUrl = URL.createObjectURL(picture.thumbnail)
}

// The decoded pixels behind url, when the page has them.
export function displayBitmap(url: string): ImageBitmap | null {
  return owned.get(url)?.bitmap ?? null
}

// What a slot's thumbnail shows: the small picture, else the image itself.
export function thumbnailSource(url: string): string {
  return owned.get(url)?.thumbnailUrl ?? url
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
  entry.bitmap?.close()
  if (entry.thumbnailUrl) URL.revokeObjectURL(entry.thumbnailUrl)
}

// Taken when an alignment starts, so that a slot cleared or refilled while
// the bytes are being read cannot pull the image away mid-read.
export function imageSource(url: string): Blob | string {
  return owned.get(url)?.blob ?? url
}

export async function readImageBytes(source: Blob | string): Promise<Uint8Array> {
  if (typeof source !== 'string') return new Uint8Array(await source.arrayBuffer())
  const response = await fetch(source)
  if (!response.ok) throw new Error(`the slot image could not be read (${response.status})`)
  return new Uint8Array(await response.arrayBuffer())
}
