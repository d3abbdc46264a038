import { onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { modeOf } from './modes'
import { paintOverlay, type OverlayScene, type RowBand } from './paint'
import { layoutOf, paneBoxes } from './panes'
import { prepareReducedCopies } from './reducedCopies'
import { displayBitmap } from '../png/store'
import type { WorkspaceElements } from '../workspace/elements'
import type { WorkspaceState } from '../workspace/state'

export type CanvasViewState = Pick<
  WorkspaceState,
  'view' | 'baseSize' | 'layerAdjust' | 'filters' | 'overlayMode' | 'baseOnly' | 'baseImage' | 'compareImage'
>

// The canvas it draws into and the viewport it fills; the slots' layer
// images, kept in the page (hidden), are its sources for an image the page
// holds no picture of.
export type CanvasViewElements = Pick<WorkspaceElements, 'canvas' | 'viewport' | 'baseLayer' | 'compareLayer'>

// A blinking mode shows the compare layer for half of each 0.8 s period.
export const BLINK_HALF_PERIOD_MS = 400

// While the pointer or the wheel moves the view, the last picture is moved
// with it; once input has paused this long, the view is painted anew.
export const SETTLE_MS = 150

// That repaint goes band by band into a spare canvas, each task painting for
// about this long, and is shown in one frame once whole: at 2560 x 1440 a
// repaint in one go held the page for 50-100 ms, long enough to stall the
// next wheel step or drag.
export const SETTLE_TASK_MS = 8
// A band's area in device pixels (its rows: this over the width).
const BAND_PIXELS = 1 << 17

// The bands of a canvas `height` rows high and `width` wide, top down.
export function rowBands(width: number, height: number): RowBand[] {
  const rows = Math.max(16, Math.floor(BAND_PIXELS / Math.max(1, width)))
  const bands: RowBand[] = []
  for (let y0 = 0; y0 < height; y0 += rows) bands.push({ y0, y1: Math.min(height, y0 + rows) })
  return bands
}

// A slot's picture when the page holds one, else its (hidden) layer image
// once that has loaded, which the engine then decodes to draw it.
function source(url: string, layer: HTMLImageElement | null) {
  if (!url) return null
  const bitmap = displayBitmap(url)
  if (bitmap) return { image: bitmap, width: bitmap.width, height: bitmap.height }
  if (layer && layer.complete && layer.naturalWidth > 0) {
    return { image: layer, width: layer.naturalWidth, height: layer.naturalHeight }
  }
  return null
}

interface Placement {
  x: number
  y: number
  scale: number
}

// Keeps the viewport's canvases drawn: at most once per display frame, and
// only when something they show has changed. A second canvas serves the
// modes with two panes (swipe, side by side).
export function useCanvasView(state: CanvasViewState, elements: CanvasViewElements) {
  const second = ref<HTMLCanvasElement | null>(null)
  // The viewport's width in CSS pixels, for where the panes lie.
  const viewportWidth = ref(0)
  let frame = 0
  let blinkOn = true
  // Blink's two pictures, each drawn once and then only copied at a switch;
  // any other change draws them again.
  const blinkFrames = new Map<boolean, HTMLCanvasElement>()
  let blinkFramesStale = true
  let blinkTimer: ReturnType<typeof setInterval> | undefined
  let settleTimer: ReturnType<typeof setTimeout> | undefined
  let resizeObserver: ResizeObserver | null = null
  // The view the canvases' pictures were painted at.
  let painted: Placement | null = null
  // The repaint after input, while its bands are under way.
  let settling: { timer: ReturnType<typeof setTimeout> | undefined; frame: number } | null = null
  // Each pane's spare canvas for that repaint.
  const spares: HTMLCanvasElement[] = []

  // A zoomed-out picture is painted again from the reduced copies once they
  // are made, as any later paint would paint it.
  function copiesMade() {
    if (state.view.scale * (window.devicePixelRatio || 1) < 1) redraw()
  }

  function scene(): OverlayScene {
    const base = source(state.baseImage, elements.baseLayer.value)
    const compare = source(state.compareImage, elements.compareLayer.value)
    if (base) prepareReducedCopies(base.image, base.width, base.height, copiesMade)
    if (compare) prepareReducedCopies(compare.image, compare.width, compare.height, copiesMade)
    const { view, overlayMode } = state
    return {
      base: base?.image ?? null,
      compare: compare?.image ?? null,
      compareSize: { width: compare?.width ?? 0, height: compare?.height ?? 0 },
      baseSize: state.baseSize,
      view: { x: view.x, y: view.y, scale: view.scale },
      layer: state.layerAdjust,
      mode: overlayMode,
      showCompare: !state.baseOnly && (!modeOf(overlayMode).blinks || blinkOn),
      filters: state.filters,
    }
  }

  // What each pane shows: one picture of the pair, or the base alone beside
  // the compare layer alone on the page (the base there too while Space is held).
  function paneScenes(): OverlayScene[] {
    const whole = scene()
    if (!layoutOf(state.overlayMode)) return [whole]
    const baseAlone = { ...whole, showCompare: false }
    const compareAlone = whole.showCompare ? { ...whole, base: null } : baseAlone
    return [baseAlone, compareAlone]
  }

  // A canvas's 2D context at the given size, or null without one. The
  // filters read every picture back, so its pixels are kept in memory.
  function sized(canvas: HTMLCanvasElement, width: number, height: number) {
    if (canvas.width !== width) canvas.width = width
    if (canvas.height !== height) canvas.height = height
    return canvas.getContext('2d', { willReadFrequently: true })
  }

  // The pane's canvas meets device pixels one to one: its CSS size is its
  // pixel size over the device ratio, not the pane's rounded size.
  function fit(canvas: HTMLCanvasElement, width: number, height: number, ratio: number) {
    const w = `${width / ratio}px`
    const h = `${height / ratio}px`
    if (canvas.style.width !== w) canvas.style.width = w
    if (canvas.style.height !== h) canvas.style.height = h
    canvas.style.transform = ''
  }

  function paintPane(canvas: HTMLCanvasElement, paneScene: OverlayScene, width: number, height: number, ratio: number) {
    const ctx = sized(canvas, width, height)
    fit(canvas, width, height, ratio)
    if (!ctx || width === 0 || height === 0) return
    if (!modeOf(state.overlayMode).blinks) {
      blinkFrames.clear()
      paintOverlay(ctx, paneScene, width, height, ratio)
      return
    }
    if (blinkFramesStale) blinkFrames.clear()
    blinkFramesStale = false
    let picture = blinkFrames.get(blinkOn)
    if (!picture || picture.width !== width || picture.height !== height) {
      picture = document.createElement('canvas')
      const pictureCtx = sized(picture, width, height)
      if (!pictureCtx) return
      paintOverlay(pictureCtx, paneScene, width, height, ratio)
      blinkFrames.set(blinkOn, picture)
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0)
    ctx.clearRect(0, 0, width, height)
    ctx.drawImage(picture, 0, 0)
  }

  function paintNow() {
    frame = 0
    stopSettling()
    const viewport = elements.viewport.value
    if (!viewport) return
    if (viewportWidth.value !== viewport.clientWidth) viewportWidth.value = viewport.clientWidth
    const ratio = window.devicePixelRatio || 1
    const boxes = paneBoxes(layoutOf(state.overlayMode), viewport.clientWidth)
    const canvases = [elements.canvas.value, second.value]
    const height = Math.max(0, Math.round(viewport.clientHeight * ratio))
    try {
      const scenes = paneScenes()
      boxes.forEach((box, i) => {
        const canvas = canvases[i]
        if (canvas) paintPane(canvas, scenes[i], Math.max(0, Math.round(box.width * ratio)), height, ratio)
      })
      painted = { x: state.view.x, y: state.view.y, scale: state.view.scale }
    } catch (err) {
      // A picture that cannot be drawn this frame leaves the page working.
      console.error('the overlay could not be drawn:', err)
    }
  }

  function schedule() {
    if (frame) return
    frame = requestAnimationFrame(paintNow)
  }

  function stopSettling() {
    if (!settling) return
    clearTimeout(settling.timer)
    if (settling.frame) cancelAnimationFrame(settling.frame)
    settling = null
  }

  // Input has paused: the view is painted anew band by band into the panes'
  // spare canvases, then shown in one frame. A blinking mode, whose two
  // pictures are kept, paints at once.
  function settle() {
    settleTimer = undefined
    stopSettling()
    const viewport = elements.viewport.value
    if (!viewport || modeOf(state.overlayMode).blinks) return redraw()
    const ratio = window.devicePixelRatio || 1
    const boxes = paneBoxes(layoutOf(state.overlayMode), viewport.clientWidth)
    const height = Math.max(0, Math.round(viewport.clientHeight * ratio))
    const canvases = [elements.canvas.value, second.value]
    let scenes: OverlayScene[]
    try {
      scenes = paneScenes()
    } catch (err) {
      console.error('the overlay could not be drawn:', err)
      return
    }
    const view = { x: state.view.x, y: state.view.y, scale: state.view.scale }
    // Every band of every pane, in order.
    const work: { pane: number; ctx: CanvasRenderingContext2D; width: number; rows: RowBand }[] = []
    const panes: { canvas: HTMLCanvasElement; spare: HTMLCanvasElement; width: number }[] = []
    let inBands = true
    boxes.forEach((box, i) => {
      const canvas = canvases[i]
      if (!canvas) return
      const width = Math.max(0, Math.round(box.width * ratio))
      const spare = (spares[i] ??= document.createElement('canvas'))
      const ctx = width > 0 && height > 0 ? sized(spare, width, height) : null
      if (!ctx) inBands = false
      else {
        panes.push({ canvas, spare, width })
        for (const rows of rowBands(width, height)) work.push({ pane: i, ctx, width, rows })
      }
    })
    // An empty pane (or no context) is left to the ordinary paint.
    if (!inBands) return redraw()
    const current = { timer: undefined as ReturnType<typeof setTimeout> | undefined, frame: 0 }
    settling = current
    let next = 0
    const step = () => {
      current.timer = undefined
      const start = performance.now()
      try {
        while (settling === current && next < work.length && performance.now() - start < SETTLE_TASK_MS) {
          const { pane, ctx, width, rows } = work[next++]
          paintOverlay(ctx, scenes[pane], width, height, ratio, rows)
        }
      } catch (err) {
        // The ordinary paint then tries, and leaves the picture unmoved.
        console.error('the overlay could not be drawn:', err)
        settling = null
        return redraw()
      }
      if (settling !== current) return
      if (next < work.length) current.timer = setTimeout(step, 0)
      else current.frame = requestAnimationFrame(show)
    }
    // The whole new picture replaces the moved one in one frame.
    const show = () => {
      settling = null
      for (const { canvas, spare, width } of panes) {
        const ctx = sized(canvas, width, height)
        if (!ctx) continue
        ctx.setTransform(1, 0, 0, 1, 0, 0)
        ctx.globalCompositeOperation = 'copy'
        ctx.drawImage(spare, 0, 0)
        ctx.globalCompositeOperation = 'source-over'
        fit(canvas, width, height, ratio)
        // Its memory is not held at rest.
        spare.width = 0
        spare.height = 0
      }
      painted = view
    }
    step()
  }

  // Something the picture shows has changed.
  function redraw() {
    clearTimeout(settleTimer)
    settleTimer = undefined
    stopSettling()
    blinkFramesStale = true
    schedule()
  }

  // The view moved: the pictures painted follow it as they are, one
  // transform each, and are painted anew once input pauses. Moves that are
  // not input (a jump, fitting) are painted at once.
  function viewMoved(settled = false) {
    if (settled || !painted) return redraw()
    const { view } = state
    const k = view.scale / painted.scale
    const transform = `translate(${view.x - painted.x * k}px, ${view.y - painted.y * k}px) scale(${k})`
    for (const canvas of [elements.canvas.value, second.value]) if (canvas) canvas.style.transform = transform
    stopSettling()
    clearTimeout(settleTimer)
    settleTimer = setTimeout(settle, SETTLE_MS)
  }

  function stopBlink() {
    clearInterval(blinkTimer)
    blinkTimer = undefined
    blinkOn = true
  }

  // Two switches per period and nothing in between.
  function startBlink() {
    stopBlink()
    blinkTimer = setInterval(() => {
      blinkOn = !blinkOn
      // The pictures held were painted at the view of before.
      if (painted && (painted.x !== state.view.x || painted.y !== state.view.y || painted.scale !== state.view.scale)) {
        blinkFramesStale = true
      }
      schedule()
    }, BLINK_HALF_PERIOD_MS)
  }

  watch(
    () => state.overlayMode,
    (mode) => {
      if (modeOf(mode).blinks) startBlink()
      else stopBlink()
    },
    { immediate: true },
  )

  watch(
    [
      () => state.overlayMode,
      () => state.baseOnly,
      () => state.baseImage,
      () => state.compareImage,
      () => ({ ...state.baseSize }),
      () => ({ ...state.layerAdjust }),
      () => ({ ...state.filters }),
    ],
    redraw,
  )

  onMounted(() => {
    const viewport = elements.viewport.value
    if (viewport) viewportWidth.value = viewport.clientWidth
    if (viewport && typeof ResizeObserver === 'function') {
      resizeObserver = new ResizeObserver(redraw)
      resizeObserver.observe(viewport)
    }
    redraw()
  })

  onBeforeUnmount(() => {
    stopBlink()
    clearTimeout(settleTimer)
    stopSettling()
    spares.length = 0
    blinkFrames.clear()
    resizeObserver?.disconnect()
    if (frame) cancelAnimationFrame(frame)
    frame = 0
  })

  return { redraw, viewMoved, second, viewportWidth }
}
