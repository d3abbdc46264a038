// The overlay's modes, one entry each: its name (the container's class is
// "mode-" + name), its button's label, the key that selects it, how it
// starts the filters, and how it paints the compare layer over the base.
// The toolbar's buttons, the keys 1-5 and their help line follow the
// table's order; the first mode is the one the workspace starts in.
import type { PaintContext } from './paint'
import type { LayerAdjust } from '../workspace/state'

// Draws the compare layer, already placed, over what is painted so far.
export type PaintCompare = (ctx: PaintContext, compare: CanvasImageSource, layer: LayerAdjust) => void

export interface OverlayModeEntry<Name extends string = string> {
  name: Name
  label: string
  key?: string
  // The filters' invert as the mode is chosen (and as "重置" leaves it).
  invert: boolean
  // The layer's opacity slider applies.
  usesOpacity?: boolean
  // The compare layer is shown for half of each blink period only.
  blinks?: boolean
  // How the viewport shows the pair: one picture of the two (left out), the
  // base and the compare layer on either side of a divider ('swipe'), or
  // two views of them side by side ('side'). In the last two the compare
  // layer is painted, by `paint`, over the page alone.
  panes?: PaneLayout
  paint: PaintCompare
}

export type PaneLayout = 'swipe' | 'side'

// Each pixel the difference of the two: what is the same turns black,
// which the inverted filters show as white paper.
const paintDifference: PaintCompare = (ctx, compare) => {
  ctx.globalCompositeOperation = 'difference'
  ctx.drawImage(compare, 0, 0)
}

const paintOver: PaintCompare = (ctx, compare) => {
  ctx.drawImage(compare, 0, 0)
}

const paintTranslucent: PaintCompare = (ctx, compare, layer) => {
  ctx.globalAlpha = layer.opacity / 100
  ctx.drawImage(compare, 0, 0)
}

const TABLE = [
  { name: 'difference', label: '叠图差值', key: '1', invert: true, paint: paintDifference },
  { name: 'blink', label: '快速闪烁', key: '2', invert: false, blinks: true, paint: paintOver },
  { name: 'normal', label: '透明度', key: '3', invert: false, usesOpacity: true, paint: paintTranslucent },
  { name: 'swipe', label: '卷帘', key: '4', invert: false, panes: 'swipe', paint: paintOver },
  { name: 'side', label: '并排', key: '5', invert: false, panes: 'side', paint: paintOver },
] as const satisfies readonly OverlayModeEntry[]

export type OverlayMode = (typeof TABLE)[number]['name']

export const OVERLAY_MODES: readonly OverlayModeEntry<OverlayMode>[] = TABLE

export const START_MODE: OverlayMode = OVERLAY_MODES[0].name

export function modeOf(name: OverlayMode): OverlayModeEntry<OverlayMode> {
  return OVERLAY_MODES.find((m) => m.name === name)!
}
