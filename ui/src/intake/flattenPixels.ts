// Drawing an incoming image onto opaque white and reading the pixels back:
// the part of flattening that needs a drawing surface (in the worker, an
// OffscreenCanvas).
import { chunkType, startsAsPng } from '../png/header'

export interface DrawingSurface {
  width: number
  height: number
  getContext(
    kind: '2d',
    options?: { willReadFrequently?: boolean },
  ): Pick<OffscreenCanvasRenderingContext2D, 'fillStyle' | 'fillRect' | 'drawImage' | 'getImageData'> | null
}

// Whether a file's first bytes show an image without any transparency: a
// JPEG, or a PNG of grey, RGB or palette colour without a tRNS chunk before
// its pixel data. Drawn onto white, such an image is itself. Anything else,
// or bytes cut short, is not known to be opaque.
export function knownOpaque(head: Uint8Array): boolean {
  if (head.length >= 3 && head[0] === 0xff && head[1] === 0xd8 && head[2] === 0xff) return true
  if (head.length < 33 || !startsAsPng(head)) return false
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength)
  const type = (at: number) => chunkType(head, at)
  if (type(12) !== 'IHDR') return false
  const colour = head[25]
  if (colour !== 0 && colour !== 2 && colour !== 3) return false
  for (let at = 8; at + 8 <= head.length; ) {
    const kind = type(at + 4)
    if (kind === 'tRNS') return false
    if (kind === 'IDAT') return true
    at += 12 + view.getUint32(at)
  }
  return false
}

export interface DrawOptions<S> {
  // Sees the drawn surface before it is given back (to take its picture along).
  keep?: (surface: S) => void
  // An opaque source needs no white beneath it.
  opaque?: boolean
  // Rows 0..rows-1 are read first and handed to `upper` (to be encoded
  // elsewhere meanwhile); what is returned is then rows rows-1..height-1,
  // the rest with the row above it.
  split?: { rows: number; upper(rgba: Uint8ClampedArray<ArrayBuffer>): void }
}

// A surface the engine cannot allocate does not always throw: its size
// falls back or the context is missing. Both are failures here, so an
// oversized image never lands in a slot as a blank page.
export function drawOntoWhite<S extends DrawingSurface>(
  source: CanvasImageSource,
  width: number,
  height: number,
  surface: S,
  { keep, opaque = false, split }: DrawOptions<S> = {},
): Uint8ClampedArray<ArrayBuffer> {
  if (!(width > 0 && height > 0)) throw new Error('the image has no pixel size')
  if (split && !(split.rows > 0 && split.rows < height)) throw new Error(`${split.rows} rows do not split ${height}`)
  surface.width = width
  surface.height = height
  try {
    if (surface.width !== width || surface.height !== height) {
      throw new Error(`a ${width}x${height} drawing surface is not available`)
    }
    // Read back once, so the pixels are kept in memory rather than on a GPU.
    const ctx = surface.getContext('2d', { willReadFrequently: true })
    if (!ctx) throw new Error(`a ${width}x${height} drawing surface is not available`)
    if (!opaque) {
      ctx.fillStyle = '#FFFFFF'
      ctx.fillRect(0, 0, width, height)
    }
    ctx.drawImage(source, 0, 0, width, height)
    let from = 0
    if (split) {
      split.upper(ctx.getImageData(0, 0, width, split.rows).data as Uint8ClampedArray<ArrayBuffer>)
      from = split.rows - 1
    }
    const rgba = ctx.getImageData(0, from, width, height - from).data as Uint8ClampedArray<ArrayBuffer>
    keep?.(surface)
    return rgba
  } finally {
    // Give the surface's pixels back now rather than at the next collection.
    surface.width = 0
    surface.height = 0
  }
}
