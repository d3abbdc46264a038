// The overlay as the page draws it into the viewport's canvas: the base on
// its white page, the compare layer over it in the mode's way (modes.ts),
// then the display filters on the pixels. The compositor then only shows a still
// picture, so a spinner or a blink no longer makes it filter the layers in
// every frame.
import { modeOf, type OverlayMode } from './modes'
import { reducedSource } from './reducedCopies'
import type { Filters, LayerAdjust, Size } from '../workspace/state'

export interface ViewPlacement {
  x: number
  y: number
  scale: number
}

export interface OverlayScene {
  base: CanvasImageSource | null
  compare: CanvasImageSource | null
  compareSize: Size
  baseSize: Size
  view: ViewPlacement
  layer: LayerAdjust
  mode: OverlayMode
  // False while the compare layer is hidden: Space held, or blink's off half.
  showCompare: boolean
  filters: Filters
}

// The page's drop shadow around the base: half-black at its edge, fading out
// over 20 page pixels, in rings of equal alpha. The engine's own blurred
// shadow cost 60-80 ms a frame with the whole page in view.
const SHADOW = { blur: 20, rings: 10, edgeAlpha: 0.5 }
// Each ring covers all inside it, so n rings of alpha a add up to
// 1 - (1 - a)^n at the edge.
const RING_FILL = `rgba(0, 0, 0, ${1 - Math.pow(1 - SHADOW.edgeAlpha, 1 / SHADOW.rings)})`

function paintShadow(ctx: PaintContext, page: Size) {
  ctx.fillStyle = RING_FILL
  for (let k = SHADOW.rings; k >= 1; k--) {
    const d = (SHADOW.blur * k) / SHADOW.rings
    ctx.fillRect(-d, -d, page.width + 2 * d, page.height + 2 * d)
  }
}

// Rounded half up, in [0, 255]. Callers divide whole numbers, so a value
// that lies halfway between two steps is exact and always goes up.
const byte = (v: number) => Math.min(255, Math.max(0, Math.floor(v + 0.5)))

// contrast() then brightness(), per channel, each step clamped and held in
// eight bits as the display's filter stages hold it. With percentages:
// contrast c·(v − 127.5) + 127.5, brightness b·v.
export function toneTable(contrast: number, brightness: number): Uint8Array {
  const table = new Uint8Array(256)
  for (let v = 0; v < 256; v++) {
    const contrasted = byte((contrast * (2 * v - 255) + 25500) / 200)
    table[v] = byte((brightness * contrasted) / 100)
  }
  return table
}

// The filter chain contrast → brightness → grayscale → invert on unpremultiplied
// RGBA pixels, in place. Fully transparent pixels (the bare viewport) are left.
export function applyFilters(pixels: Uint8ClampedArray, filters: Filters) {
  const tone = toneTable(filters.contrast, filters.brightness)
  const n = pixels.length
  if (!filters.grayscale) {
    const table = filters.invert ? tone.map((v) => 255 - v) : tone
    for (let i = 0; i < n; i += 4) {
      if (pixels[i + 3] === 0) continue
      pixels[i] = table[pixels[i]]
      pixels[i + 1] = table[pixels[i + 1]]
      pixels[i + 2] = table[pixels[i + 2]]
    }
    return
  }
  // grayscale(1): every channel becomes the Rec. 709 luma of the toned
  // pixel, 0.2126 R + 0.7152 G + 0.0722 B, in ten-thousandths.
  const wr = new Uint32Array(256)
  const wg = new Uint32Array(256)
  const wb = new Uint32Array(256)
  for (let v = 0; v < 256; v++) {
    wr[v] = 2126 * tone[v]
    wg[v] = 7152 * tone[v]
    wb[v] = 722 * tone[v]
  }
  const flip = filters.invert ? 255 : 0
  const sign = filters.invert ? -1 : 1
  for (let i = 0; i < n; i += 4) {
    if (pixels[i + 3] === 0) continue
    const y = flip + sign * byte((wr[pixels[i]] + wg[pixels[i + 1]] + wb[pixels[i + 2]]) / 10000)
    pixels[i] = y
    pixels[i + 1] = y
    pixels[i + 2] = y
  }
}

export interface PixelBox {
  x0: number
  y0: number
  x1: number
  y1: number
}

// The canvas pixels the scene can touch: the page with its shadow and the
// compare layer wherever it is placed, within a canvas of width × height.
export function sceneBounds(scene: OverlayScene, width: number, height: number, ratio: number): PixelBox | null {
  const { view, layer, baseSize, compareSize } = scene
  const boxes: [number, number, number, number][] = []
  if (scene.base || baseSize.width > 0) {
    const pad = SHADOW.blur
    boxes.push([-pad, -pad, baseSize.width + pad, baseSize.height + pad])
  }
  if (scene.compare && scene.showCompare) {
    const k = layer.scale / 100
    boxes.push([layer.x, layer.y, layer.x + compareSize.width * k, layer.y + compareSize.height * k])
  }
  if (!boxes.length) return null
  const s = view.scale * ratio
  const x0 = Math.max(0, Math.floor(Math.min(...boxes.map((b) => b[0])) * s + view.x * ratio))
  const y0 = Math.max(0, Math.floor(Math.min(...boxes.map((b) => b[1])) * s + view.y * ratio))
  const x1 = Math.min(width, Math.ceil(Math.max(...boxes.map((b) => b[2])) * s + view.x * ratio))
  const y1 = Math.min(height, Math.ceil(Math.max(...boxes.map((b) => b[3])) * s + view.y * ratio))
  return x1 > x0 && y1 > y0 ? { x0, y0, x1, y1 } : null
}

export type PaintContext = Pick<
  CanvasRenderingContext2D,
  | 'setTransform'
  | 'clearRect'
  | 'fillRect'
  | 'drawImage'
  | 'getImageData'
  | 'putImageData'
  | 'save'
  | 'restore'
  | 'beginPath'
  | 'rect'
  | 'clip'
  | 'transform'
  | 'fillStyle'
  | 'globalAlpha'
  | 'globalCompositeOperation'
  | 'imageSmoothingEnabled'
  | 'imageSmoothingQuality'
>

// Where an image pixel covers a device pixel or more, it is drawn as a solid
// block (a proofreader looks at pixels: smoothing would invent differences
// and hide real ones). Below that, the picture comes from the nearest reduced
// copy at least as large and is averaged down the rest of the way. Returns
// what to draw, the context scaled to its pixels.
function sourceAt(ctx: PaintContext, image: CanvasImageSource, deviceScale: number): CanvasImageSource {
  if (deviceScale >= 1) {
    ctx.imageSmoothingEnabled = false
    return image
  }
  ctx.imageSmoothingEnabled = true
  ctx.imageSmoothingQuality = 'high'
  const reduced = reducedSource(image, deviceScale)
  if (reduced.factor !== 1) ctx.transform(reduced.factor, 0, 0, reduced.factor, 0, 0)
  return reduced.image
}

// Rows [y0, y1) of a canvas, in device pixels.
export interface RowBand {
  y0: number
  y1: number
}

// Draws the scene into a canvas of width × height device pixels, `ratio`
// device pixels to a CSS pixel; with `rows`, only those rows (the rest of the
// canvas is left as it is). Painted band by band, the rows come out exactly
// as the whole canvas painted at once: every step is clipped, not moved.
export function paintOverlay(
  ctx: PaintContext,
  scene: OverlayScene,
  width: number,
  height: number,
  ratio = 1,
  rows: RowBand = { y0: 0, y1: height },
) {
  const band = rows.y0 > 0 || rows.y1 < height
  ctx.setTransform(1, 0, 0, 1, 0, 0)
  if (band) ctx.clearRect(0, rows.y0, width, rows.y1 - rows.y0)
  else ctx.clearRect(0, 0, width, height)
  const whole = sceneBounds(scene, width, height, ratio)
  const box = whole && { ...whole, y0: Math.max(whole.y0, rows.y0), y1: Math.min(whole.y1, rows.y1) }
  if (!box || box.y1 <= box.y0) return
  if (band) {
    ctx.save()
    ctx.beginPath()
    ctx.rect(0, rows.y0, width, rows.y1 - rows.y0)
    ctx.clip()
  }
  const { view, layer, baseSize } = scene
  const s = view.scale * ratio
  ctx.setTransform(s, 0, 0, s, view.x * ratio, view.y * ratio)
  if (baseSize.width > 0 && baseSize.height > 0) {
    paintShadow(ctx, baseSize)
    ctx.fillStyle = '#fff'
    ctx.fillRect(0, 0, baseSize.width, baseSize.height)
  }
  if (scene.base) {
    ctx.save()
    ctx.drawImage(sourceAt(ctx, scene.base, s), 0, 0)
    ctx.restore()
  }
  if (scene.compare && scene.showCompare) {
    ctx.save()
    ctx.transform(layer.scale / 100, 0, 0, layer.scale / 100, layer.x, layer.y)
    modeOf(scene.mode).paint(ctx, sourceAt(ctx, scene.compare, (s * layer.scale) / 100), layer)
    ctx.restore()
  }
  if (band) ctx.restore()
  ctx.setTransform(1, 0, 0, 1, 0, 0)
  const w = box.x1 - box.x0
  const h = box.y1 - box.y0
  const picture = ctx.getImageData(box.x0, box.y0, w, h)
  applyFilters(picture.data, scene.filters)
  ctx.putImageData(picture, box.x0, box.y0)
}
