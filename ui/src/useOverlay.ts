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
// that place the layers.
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

  // The page's box; the filters are applied where the overlay is drawn.
  const containerStyle = computed(() => ({ width: `${baseSize.width}px`, height: `${baseSize.height}px` }))

  const compareLayerStyle = computed(() => ({
    transform: `translate(${layerAdjust.x}px, ${layerAdjust.y}px) scale(${layerAdjust.scale / 100})`,
    opacity: overlayMode.value === 'normal' ? layerAdjust.opacity / 100 : 1,
  }))

  return { setMode, resetFilters, resetLayerAdjust, containerStyle, compareLayerStyle }
}
