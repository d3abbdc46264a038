import { computed, type Ref } from 'vue'
import type { OverlayMode } from './types'

export interface Filters {
  contrast: number
  brightness: number
  invert: boolean
  grayscale: boolean
}

export interface LayerAdjust {
  x: number
  y: number
  scale: number
  opacity: number
}

export interface Size {
  width: number
  height: number
}

export interface OverlayState {
  overlayMode: Ref<OverlayMode>
  filters: Filters
  layerAdjust: LayerAdjust
  baseSize: Size
}

// The overlay's mode, filter chain and layer adjustment, and the styles
// that put them on screen.
export function useOverlay({ overlayMode, filters, layerAdjust, baseSize }: OverlayState) {
  function setMode(mode: OverlayMode) {
    overlayMode.value = mode
    filters.invert = mode === 'difference'
  }

  function resetFilters() {
    filters.contrast = 200
    filters.brightness = 100
    filters.grayscale = false
    filters.invert = overlayMode.value === 'difference'
  }

  function resetLayerAdjust() {
    layerAdjust.x = 0
    layerAdjust.y = 0
    layerAdjust.scale = 100
    layerAdjust.opacity = 50
  }

  const containerStyle = computed(() => {
    // grayscale is always in the list and invert always last, so the 0.1 s
    // filter transition can fade the invert step in and out.
    let filter = `contrast(${filters.contrast}%) brightness(${filters.brightness}%) grayscale(${filters.grayscale ? 1 : 0})`
    if (filters.invert) filter += ' invert(1)'
    return { width: `${baseSize.width}px`, height: `${baseSize.height}px`, filter }
  })

  const compareLayerStyle = computed(() => ({
    transform: `translate(${layerAdjust.x}px, ${layerAdjust.y}px) scale(${layerAdjust.scale / 100})`,
    opacity: overlayMode.value === 'normal' ? layerAdjust.opacity / 100 : 1,
  }))

  return { setMode, resetFilters, resetLayerAdjust, containerStyle, compareLayerStyle }
}
