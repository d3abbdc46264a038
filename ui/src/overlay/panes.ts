// Where the viewport's panes lie. One picture fills the viewport; a swipe
// lays the compare pane over the base pane, both the viewport's size (its
// divider clips the upper one); side by side halves it, both halves showing
// the same view, each from its own left edge.
import { modeOf, type OverlayMode, type PaneLayout } from './modes'

export interface PaneBox {
  left: number
  width: number
}

export const layoutOf = (mode: OverlayMode): PaneLayout | undefined => modeOf(mode).panes

// Whole CSS pixels, so that each pane's canvas meets device pixels one to one.
export function paneBoxes(layout: PaneLayout | undefined, width: number): PaneBox[] {
  if (layout === 'swipe') return [{ left: 0, width }, { left: 0, width }]
  if (layout !== 'side') return [{ left: 0, width }]
  const half = Math.floor(width / 2)
  return [
    { left: 0, width: half },
    { left: width - half, width: half },
  ]
}

// The width of one view: what fitting, centring and the zoom keys go by.
export function viewWidth(layout: PaneLayout | undefined, width: number): number {
  return layout === 'side' ? Math.floor(width / 2) : width
}

// A viewport x as the view under it sees it: in the right half of a side
// by side view, from that half's left edge.
export function paneX(layout: PaneLayout | undefined, width: number, x: number): number {
  if (layout !== 'side') return x
  const right = paneBoxes(layout, width)[1]
  return x >= right.left ? x - right.left : x
}

// The swipe divider's keys move it by this share of the viewport.
export const DIVIDER_STEP = 0.05

export const clampDivider = (share: number) => Math.min(1, Math.max(0, share))
