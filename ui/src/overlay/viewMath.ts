// Pan and zoom arithmetic of the viewport, kept free of the DOM.

export interface ViewRecord {
  x: number
  y: number
  scale: number
  isDragging: boolean
  startX: number
  startY: number
}

export const MIN_VIEW_SCALE = 0.1
export const MAX_VIEW_SCALE = 20

export function viewTransform(view: ViewRecord): string {
  return `translate(${view.x}px, ${view.y}px) scale(${view.scale})`
}

// The same placement as an SVG transform attribute.
export function marksTransform(view: ViewRecord): string {
  return `translate(${view.x} ${view.y}) scale(${view.scale})`
}

// One wheel step about the viewport point (mx, my). Returns false when the
// scale is already at its bound, in which case nothing changes: recomputing
// the offsets with k = 1 could still move them by a rounding error.
export function zoomAbout(view: ViewRecord, mx: number, my: number, deltaY: number): boolean {
  const factor = deltaY > 0 ? 0.9 : 1.1
  const next = Math.min(MAX_VIEW_SCALE, Math.max(MIN_VIEW_SCALE, view.scale * factor))
  if (next === view.scale) return false
  const k = next / view.scale
  view.x = mx - (mx - view.x) * k
  view.y = my - (my - view.y) * k
  view.scale = next
  return true
}

// Offsets that centre an image of the given size at scale 1; an empty base
// slot puts the container at the viewport's corner.
export function centredOffset(viewportW: number, viewportH: number, width: number, height: number) {
  if (width > 0 && height > 0) {
    return { x: (viewportW - width) / 2, y: (viewportH - height) / 2 }
  }
  return { x: 0, y: 0 }
}

export interface Rect {
  x: number
  y: number
  width: number
  height: number
}

// A jump shows the region with about a line of text round it on every side
// (12-point type on 1.2 leading at the base's resolution, 300 dpi when its
// file stated none), at most at JUMP_MAX_SCALE; a region that would then be
// smaller on screen than JUMP_MIN_SHOWN CSS pixels is zoomed until it is not.
export const JUMP_MAX_SCALE = 4
export const JUMP_MIN_SHOWN = 24
export const DEFAULT_DPI = 300

export const lineOfText = (dpi: number) => (dpi * 12 * 1.2) / 72

// The view that centres a region (in base pixels) in a viewport of the given
// size, zoomed as above, within the wheel's zoom limits.
export function focusView(region: Rect, viewportW: number, viewportH: number, dpi = DEFAULT_DPI) {
  const width = Math.max(region.width, 1)
  const height = Math.max(region.height, 1)
  const margin = 2 * lineOfText(dpi)
  const withContext = Math.min(viewportW / (width + margin), viewportH / (height + margin))
  const needed = JUMP_MIN_SHOWN / Math.max(width, height)
  const zoom = Math.max(Math.min(withContext, JUMP_MAX_SCALE), needed)
  const scale = Math.min(MAX_VIEW_SCALE, Math.max(MIN_VIEW_SCALE, zoom))
  return {
    x: viewportW / 2 - scale * (region.x + region.width / 2),
    y: viewportH / 2 - scale * (region.y + region.height / 2),
    scale,
  }
}

// The whole image centred at the largest scale within the zoom limits that
// shows all of it; beyond the limits, the limit. Null when there is nothing
// to fit or nowhere to fit it.
export function fitView(viewportW: number, viewportH: number, width: number, height: number) {
  if (!(width > 0 && height > 0 && viewportW > 0 && viewportH > 0)) return null
  const scale = Math.min(MAX_VIEW_SCALE, Math.max(MIN_VIEW_SCALE, Math.min(viewportW / width, viewportH / height)))
  return { x: (viewportW - width * scale) / 2, y: (viewportH - height * scale) / 2, scale }
}

// The zoom as the viewport's corner shows it.
export function zoomPercent(scale: number): string {
  return `${Math.round(scale * 100)}%`
}

export interface Point {
  x: number
  y: number
}

// The rectangle dragged between two viewport points, in base pixels: every
// pixel it touches, clipped to a base image of the given size. Null when none
// of it lies on the image.
export function baseRectBetween(a: Point, b: Point, view: Pick<ViewRecord, 'x' | 'y' | 'scale'>, size: { width: number; height: number }): Rect | null {
  const toBase = (p: Point) => ({ x: (p.x - view.x) / view.scale, y: (p.y - view.y) / view.scale })
  const [p, q] = [toBase(a), toBase(b)]
  const x0 = Math.max(0, Math.floor(Math.min(p.x, q.x)))
  const y0 = Math.max(0, Math.floor(Math.min(p.y, q.y)))
  const x1 = Math.min(size.width, Math.ceil(Math.max(p.x, q.x)))
  const y1 = Math.min(size.height, Math.ceil(Math.max(p.y, q.y)))
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, width: x1 - x0, height: y1 - y0 } : null
}
