import { computed } from 'vue'
import { modeOf, type OverlayMode } from './modes'
import { START_LAYER_ADJUST, startFilters, type WorkspaceState } from '../workspace/state'

// The range of the "水平位移 X" and "垂直位移 Y" sliders, and of the arrow keys' nudges.
export const LAYER_SHIFT_LIMIT = 300

// The overlay's mode, filter chain and layer adjustment, and the styles
// that place the layers.
export function useOverlay(state: Pick<WorkspaceState, 'overlayMode' | 'filters' | 'layerAdjust' | 'baseSize'>) {
  const { filters, layerAdjust, baseSize } = state

  function setMode(mode: OverlayMode) {
    state.overlayMode = mode
    filters.invert = modeOf(mode).invert
  }

  function resetFilters() {
    Object.assign(filters, startFilters(state.overlayMode))
  }

  function resetLayerAdjust() {
    Object.assign(layerAdjust, START_LAYER_ADJUST)
  }

  function nudgeLayer(dx: number, dy: number) {
    const within = (v: number) => Math.min(LAYER_SHIFT_LIMIT, Math.max(-LAYER_SHIFT_LIMIT, v))
    layerAdjust.x = within(layerAdjust.x + dx)
    layerAdjust.y = within(layerAdjust.y + dy)
  }

  // The page's box; the filters are applied where the overlay is drawn.
  const containerStyle = computed(() => ({ width: `${baseSize.width}px`, height: `${baseSize.height}px` }))

  const compareLayerStyle = computed(() => ({
    transform: `translate(${layerAdjust.x}px, ${layerAdjust.y}px) scale(${layerAdjust.scale / 100})`,
    opacity: modeOf(state.overlayMode).usesOpacity ? layerAdjust.opacity / 100 : 1,
  }))

  return { setMode, resetFilters, resetLayerAdjust, nudgeLayer, containerStyle, compareLayerStyle }
}
