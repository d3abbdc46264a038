// The small pictures of a region in the review list: the same stretch of the
// base's frame cut from the base and from the compare image as placed over
// it, each fitted into the row's box.
import type { Rect } from '../overlay/viewMath'
import type { Size } from '../workspace/state'

// A line of text round the region: 24 px at 150 dpi, scaled with the
// resolution, never less than 16 px (as the report cuts its crops).
export function cropMargin(dpi = 300): number {
  return Math.max(16, Math.round((24 * dpi) / 150))
}

// The stretch of the base's frame a crop shows: the region and its margin,
// within the base.
export function cropFrame(region: Rect, base: Size, dpi?: number): Rect {
  const m = cropMargin(dpi)
  const x0 = Math.max(0, region.x - m)
  const y0 = Math.max(0, region.y - m)
  const x1 = Math.min(base.width, region.x + region.width + m)
  const y1 = Math.min(base.height, region.y + region.height + m)
  return { x: x0, y: y0, width: Math.max(1, x1 - x0), height: Math.max(1, y1 - y0) }
}

// Where an image lies in the base's frame: its pixel (u, v) at
// (x + u·scale/100, y + v·scale/100); the base itself at 0, 0, 100.
export interface Placement {
  x: number
  y: number
  scale: number
}

export interface CropDraw {
  sx: number
  sy: number
  sw: number
  sh: number
  dx: number
  dy: number
  dw: number
  dh: number
}

// The source rectangle of the image and where it goes in a box of `box`
// pixels that shows `frame` whole and centred; null where the image does
// not reach the frame.
export function cropDraw(frame: Rect, image: Size, place: Placement, box: Size): CropDraw | null {
  const k = place.scale / 100
  const s = Math.min(box.width / frame.width, box.height / frame.height)
  const ox = (box.width - frame.width * s) / 2
  const oy = (box.height - frame.height * s) / 2
  const x0 = Math.max(frame.x, place.x)
  const y0 = Math.max(frame.y, place.y)
  const x1 = Math.min(frame.x + frame.width, place.x + image.width * k)
  const y1 = Math.min(frame.y + frame.height, place.y + image.height * k)
  if (!(k > 0) || x1 <= x0 || y1 <= y0) return null
  return {
    sx: (x0 - place.x) / k,
    sy: (y0 - place.y) / k,
    sw: (x1 - x0) / k,
    sh: (y1 - y0) / k,
    dx: ox + (x0 - frame.x) * s,
    dy: oy + (y0 - frame.y) * s,
    dw: (x1 - x0) * s,
    dh: (y1 - y0) * s,
  }
}
