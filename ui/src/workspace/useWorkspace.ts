// The workspace: its one state, the elements its composables act on, and
// the composables themselves, made once by the page (App.vue) and reached by
// every panel through useWorkspace().
import { computed, inject, onBeforeUnmount, onMounted, provide, watch, type InjectionKey } from 'vue'
import { useDocuments } from '../documents/useDocuments'
import { useIntake } from '../intake/useIntake'
import { useKeys } from '../keys/useKeys'
import { useCanvasView } from '../overlay/useCanvasView'
import { useOverlay } from '../overlay/useOverlay'
import { useSwipe } from '../overlay/useSwipe'
import { useView } from '../overlay/useView'
import { releaseImage } from '../png/store'
import { useReview } from '../review/useReview'
import { createElements } from './elements'
import { createWorkspaceState } from './state'
import { createStatus } from './status'
import { useAlignment } from './useAlignment'
import { useDifferences } from './useDifferences'

export type Workspace = ReturnType<typeof createWorkspace>

const WORKSPACE: InjectionKey<Workspace> = Symbol('workspace')

// Called once, in the setup of the page's root component, which the panels
// sit in.
export function createWorkspace() {
  const { status, showStatus, disposeStatus } = createStatus()
  const state = createWorkspaceState(status)
  const elements = createElements()
  const canAlign = computed(() => state.baseImage !== '' && state.compareImage !== '')

  const overlay = useOverlay(state)
  const canvas = useCanvasView(state, elements)
  const navigation = useView(state, elements, {
    resetPanels: () => {
      overlay.resetLayerAdjust()
      overlay.resetFilters()
    },
    onViewChange: canvas.viewMoved,
  })
  const swipe = useSwipe(elements.viewport)
  const intake = useIntake(state, elements, {
    showStatus,
    resetView: navigation.resetView,
    openDocument: (file, slot, name) => documents.openDocument(file, slot, name),
    releaseDocument: (slot) => documents.closeDocument(slot),
  })
  const differences = useDifferences(state, {
    canAlign,
    showStatus,
    showRegion: navigation.showRegion,
    onFound: (pairKey) => review.found(pairKey),
  })
  const review = useReview(state, {
    regions: differences.regions,
    current: differences.current,
    tolerance: differences.tolerance,
    ignore: differences.ignore,
    restoreSettings: differences.restoreSettings,
    findDifferences: differences.findDifferences,
    showRegion: navigation.showRegion,
    showStatus,
  })
  const alignment = useAlignment(state, {
    canAlign,
    showStatus,
    resetLayerAdjust: overlay.resetLayerAdjust,
    // The compare slot now holds the registered image: look for what still differs.
    onAligned: differences.findDifferences,
  })
  const documents = useDocuments(state, {
    showStatus,
    resetView: navigation.resetView,
    fitView: navigation.fitToViewport,
    resetLayerAdjust: overlay.resetLayerAdjust,
    takeUndo: alignment.takeUndo,
    putUndo: alignment.putUndo,
    findDifferences: differences.findDifferences,
    autoAlign: alignment.autoAlign,
  })
  const keys = useKeys(state, {
    nudge: ({ dx, dy }) => overlay.nudgeLayer(dx, dy),
    mode: ({ mode }) => overlay.setMode(mode),
    divider: ({ steps }) => swipe.moveDivider(steps),
    zoom: ({ direction }) => navigation.zoomStep(direction),
    fit: () => navigation.fitToViewport(),
    open: () => intake.openChooserByKey(),
    undo: () => alignment.undoAlignment(),
    page: ({ by }) => void documents.step(by),
    changedPage: ({ by }) => void documents.jumpToChanged(by),
    review: ({ state: to }) => review.mark(to),
    comment: () => review.editComment(),
    reviewList: () => review.toggleList(),
    abandon: () => alignment.cancelAlignment() || documents.cancelComparison(),
  })

  // In-memory PNGs are freed once their slot lets go of them; each change is
  // seen on its own, so no image between two changes in one tick is missed.
  watch(() => state.compareImage, (_now, before) => before && releaseImage(before), { flush: 'sync' })
  watch(() => state.baseImage, (_now, before) => before && releaseImage(before), { flush: 'sync' })

  const windowListeners: [string, EventListener][] = [
    ['paste', intake.onPaste as EventListener],
    ['mouseup', navigation.onMouseUp],
    ['mousemove', navigation.onMouseMove as EventListener],
    ['keydown', differences.onDifferenceKey as EventListener],
  ]

  onMounted(() => {
    for (const [type, listener] of windowListeners) window.addEventListener(type, listener)
    keys.listen()
    navigation.showZoom()
  })

  onBeforeUnmount(() => {
    for (const [type, listener] of windowListeners) window.removeEventListener(type, listener)
    keys.unlisten()
    swipe.release()
    disposeStatus()
  })

  const workspace = {
    state,
    elements,
    canAlign,
    showStatus,
    overlay,
    canvas,
    navigation,
    swipe,
    intake,
    differences,
    review,
    alignment,
    documents,
  }
  provide(WORKSPACE, workspace)
  return workspace
}

export function useWorkspace(): Workspace {
  const workspace = inject(WORKSPACE)
  if (!workspace) throw new Error('useWorkspace() outside the workspace page')
  return workspace
}
