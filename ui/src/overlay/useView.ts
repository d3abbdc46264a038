import {
  centredOffset,
  fitView,
  focusView,
  marksTransform,
  viewTransform,
  zoomAbout,
  zoomPercent,
  type Rect,
} from './viewMath'
import { watch } from 'vue'
import { layoutOf, paneX, viewWidth } from './panes'
import type { WorkspaceElements } from '../workspace/elements'
import type { WorkspaceState } from '../workspace/state'

// The difference marks' group, drawn outside the filtered container in
// screen pixels, follows the container's transform; the zoom readout is
// written with it.
export type ViewElements = Pick<WorkspaceElements, 'viewport' | 'container' | 'marks' | 'readout'>

export interface ViewHooks {
  // What a view reset also resets: the layer adjustment, then the filters.
  resetPanels(): void
  // Told of every new placement, for what draws the view (the canvas);
  // `settled` when it is not input under way (a jump, fitting, a reset).
  onViewChange?(settled: boolean): void
}

// Pan and zoom of the viewport.
export function useView(
  state: Pick<WorkspaceState, 'view' | 'baseSize' | 'overlayMode' | 'slotInfo'>,
  elements: ViewElements,
  hooks: ViewHooks,
) {
  const { view, baseSize } = state
  const { viewport: viewportRef, container: containerRef, marks: marksRef, readout: readoutRef } = elements
  const { resetPanels } = hooks
  function applyViewTransform(settled = false) {
    if (containerRef.value) containerRef.value.style.transform = viewTransform(view)
    marksRef.value?.setAttribute('transform', marksTransform(view))
    hooks.onViewChange?.(settled)
    showZoom()
  }

  // The width one view of the pair spans: half the viewport side by side.
  const layout = () => layoutOf(state.overlayMode)
  const width = (viewport: HTMLElement) => viewWidth(layout(), viewport.clientWidth)

  // Into or out of side by side, what was at the middle of the view stays there.
  watch(layout, (now, before) => {
    const viewport = viewportRef.value
    if (!viewport || (now !== 'side') === (before !== 'side')) return
    view.x += (viewWidth(now, viewport.clientWidth) - viewWidth(before, viewport.clientWidth)) / 2
    applyViewTransform(true)
  })

  // Written directly like the transform, so a zoom re-renders nothing.
  function showZoom() {
    const readout = readoutRef.value
    if (!readout) return
    const text = zoomPercent(view.scale)
    if (readout.textContent !== text) readout.textContent = text
  }

  function setViewportCursor(cursor: string) {
    if (viewportRef.value) viewportRef.value.style.cursor = cursor
  }

  function onMouseDown(event: MouseEvent) {
    if (event.button !== 0) return
    view.isDragging = true
    view.startX = event.pageX - view.x
    view.startY = event.pageY - view.y
    setViewportCursor('grabbing')
  }

  function onMouseMove(event: MouseEvent) {
    if (!view.isDragging) return
    event.preventDefault()
    view.x = event.pageX - view.startX
    view.y = event.pageY - view.startY
    applyViewTransform()
  }

  function onMouseUp() {
    view.isDragging = false
    setViewportCursor('grab')
  }

  function onWheel(event: WheelEvent) {
    const viewport = viewportRef.value
    if (!viewport) return
    const rect = viewport.getBoundingClientRect()
    const x = paneX(layout(), viewport.clientWidth, event.clientX - rect.left)
    if (zoomAbout(view, x, event.clientY - rect.top, event.deltaY)) {
      applyViewTransform()
    }
  }

  function resetView() {
    const viewport = viewportRef.value
    if (!viewport) return
    const offset = centredOffset(width(viewport), viewport.clientHeight, baseSize.width, baseSize.height)
    view.scale = 1
    view.isDragging = false
    view.x = offset.x
    view.y = offset.y
    applyViewTransform(true)
    resetPanels()
  }

  // A jump to a region: centred, with about a line of text round it.
  function showRegion(region: Rect) {
    const viewport = viewportRef.value
    if (!viewport) return
    const focus = focusView(region, width(viewport), viewport.clientHeight, state.slotInfo.base?.dpi)
    view.x = focus.x
    view.y = focus.y
    view.scale = focus.scale
    applyViewTransform(true)
  }

  // "+" and "−": one wheel step about the viewport's centre.
  function zoomStep(direction: 'in' | 'out') {
    const viewport = viewportRef.value
    if (!viewport) return
    if (zoomAbout(view, width(viewport) / 2, viewport.clientHeight / 2, direction === 'in' ? -1 : 1)) {
      applyViewTransform()
    }
  }

  // "适合窗口": the whole base image in the viewport; nothing else changes.
  function fitToViewport() {
    const viewport = viewportRef.value
    if (!viewport) return
    const fit = fitView(width(viewport), viewport.clientHeight, baseSize.width, baseSize.height)
    if (!fit) return
    view.x = fit.x
    view.y = fit.y
    view.scale = fit.scale
    applyViewTransform(true)
  }

  return {
    applyViewTransform,
    showZoom,
    showRegion,
    onMouseDown,
    onMouseMove,
    onMouseUp,
    onWheel,
    resetView,
    zoomStep,
    fitToViewport,
  }
}
