import { onBeforeUnmount, onMounted, watch } from 'vue'
import { modeOf } from './modes'
import { paintOverlay, type OverlayScene } from './paint'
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

// Keeps the viewport's canvas drawn: at most once per display frame, and
// only when something it shows has changed.
export function useCanvasView(state: CanvasViewState, elements: CanvasViewElements) {
  let frame = 0
  let blinkOn = true
  // Blink's two pictures, each drawn once and then only copied at a switch;
  // any other change draws them again.
  const blinkFrames = new Map<boolean, HTMLCanvasElement>()
  let blinkFramesStale = true
  let blinkTimer: ReturnType<typeof setInterval> | undefined
  let resizeObserver: ResizeObserver | null = null

  function scene(): OverlayScene {
    const base = source(state.baseImage, elements.baseLayer.value)
    const compare = source(state.compareImage, elements.compareLayer.value)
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

  // A canvas's 2D context at the given size, or null without one. The
  // filters read every picture back, so its pixels are kept in memory.
  function sized(canvas: HTMLCanvasElement, width: number, height: number) {
    if (canvas.width !== width) canvas.width = width
    if (canvas.height !== height) canvas.height = height
    return canvas.getContext('2d', { willReadFrequently: true })
  }

  function paintNow() {
    frame = 0
    const canvas = elements.canvas.value
    const viewport = elements.viewport.value
    if (!canvas || !viewport) return
    const ratio = window.devicePixelRatio || 1
    const width = Math.max(0, Math.round(viewport.clientWidth * ratio))
    const height = Math.max(0, Math.round(viewport.clientHeight * ratio))
    const ctx = sized(canvas, width, height)
    if (!ctx || width === 0 || height === 0) return
    try {
      if (!modeOf(state.overlayMode).blinks) {
        blinkFrames.clear()
        paintOverlay(ctx, scene(), width, height, ratio)
        return
      }
      if (blinkFramesStale) blinkFrames.clear()
      blinkFramesStale = false
      let picture = blinkFrames.get(blinkOn)
      if (!picture || picture.width !== width || picture.height !== height) {
        picture = document.createElement('canvas')
        const pictureCtx = sized(picture, width, height)
        if (!pictureCtx) return
        paintOverlay(pictureCtx, scene(), width, height, ratio)
        blinkFrames.set(blinkOn, picture)
      }
      ctx.setTransform(1, 0, 0, 1, 0, 0)
      ctx.clearRect(0, 0, width, height)
      ctx.drawImage(picture, 0, 0)
    } catch (err) {
      // A picture that cannot be drawn this frame leaves the page working.
      console.error('the overlay could not be drawn:', err)
    }
  }

  function schedule() {
    if (frame) return
    frame = requestAnimationFrame(paintNow)
  }

  // Something the picture shows has changed.
  function redraw() {
    blinkFramesStale = true
    schedule()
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
    if (viewport && typeof ResizeObserver === 'function') {
      resizeObserver = new ResizeObserver(redraw)
      resizeObserver.observe(viewport)
    }
    redraw()
  })

  onBeforeUnmount(() => {
    stopBlink()
    blinkFrames.clear()
    resizeObserver?.disconnect()
    if (frame) cancelAnimationFrame(frame)
    frame = 0
  })

  return { redraw }
}
