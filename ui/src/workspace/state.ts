// The workspace's state, all of it, as the records the page keeps; the
// composables act on it and the panels show it.
import { markRaw, reactive } from 'vue'
import { modeOf, START_MODE, type OverlayMode } from '../overlay/modes'
import type { ViewRecord } from '../overlay/viewMath'
import type { RegionReview } from '../review/reviewState'
import type { StatusRecord } from './status'

export type LayerKey = 'base' | 'compare'

// What a slot holds, as told under its thumbnail: the file's name (or what
// the image came from) and its pixel size, when known; and the resolution
// the file stated, which the slot's PNG no longer does, when it stated one.
export interface SlotInfo {
  name: string
  size: { width: number; height: number } | null
  dpi?: number
  // A document's page: its number (null: the other document's page has no
  // partner here), the document's page count and its size on paper.
  page?: { number: number | null; count: number; paper?: string }
}

// A document in a slot, as the host opened it.
export interface SlotDocument {
  id: string
  name: string
  kind: 'pdf' | 'tiff'
  pageCount: number
}

// The documents in the slots and the walk through their pages: the place
// (numbered as the base's pages), the compare document's page offset, the
// resolution pages are rendered at, and whether a comparison of all pages
// aligns each pair first.
export interface DocumentsRecord {
  slots: Record<LayerKey, SlotDocument | null>
  place: number
  offset: number
  dpi: number
  alignEach: boolean
}

// The resolutions offered for documents; the first page is shown at the default.
export const DOCUMENT_DPIS = [150, 300, 600] as const
export const DEFAULT_DOCUMENT_DPI = 300

export type SlotInfos = Record<LayerKey, SlotInfo | null>

// The review of the pair shown: the list's visibility, each region's state
// and comment (keyed by regionKey, so a later search of the same pair finds
// them again), the comment being edited, and whether the review is saved.
export interface ReviewRecord {
  listOpen: boolean
  marks: Record<string, RegionReview>
  // The index of the region whose comment is being edited, -1 for none.
  editing: number
  // The key the host saves it under, null until open_review has answered.
  key: string | null
  // False when the saved file is from a newer Ornivo: the review is kept
  // in the window only.
  saving: boolean
  exporting: boolean
}

export interface Size {
  width: number
  height: number
}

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

export interface WorkspaceState {
  activeSlot: LayerKey
  overlayMode: OverlayMode
  // The slots' images: object URLs of their PNGs, '' for an empty slot.
  baseImage: string
  compareImage: string
  isAligning: boolean
  baseSize: Size
  filters: Filters
  layerAdjust: LayerAdjust
  // Deliberately not reactive: pan and zoom write the container's transform
  // directly, so a pointer move never re-renders the page.
  view: ViewRecord
  status: StatusRecord
  slotInfo: SlotInfos
  // Space held: the base image alone.
  baseOnly: boolean
  // The key overlay is open.
  helpOpen: boolean
  documents: DocumentsRecord
  review: ReviewRecord
}

// The filters as a mode starts them (and as their "重置" leaves them).
export function startFilters(mode: OverlayMode): Filters {
  return { contrast: 200, brightness: 100, invert: modeOf(mode).invert, grayscale: false }
}

export const START_LAYER_ADJUST: Readonly<LayerAdjust> = { x: 0, y: 0, scale: 100, opacity: 50 }

export function createWorkspaceState(status: StatusRecord): WorkspaceState {
  return reactive({
    activeSlot: 'base',
    overlayMode: START_MODE,
    baseImage: '',
    compareImage: '',
    isAligning: false,
    baseSize: { width: 0, height: 0 },
    filters: startFilters(START_MODE),
    layerAdjust: { ...START_LAYER_ADJUST },
    view: markRaw<ViewRecord>({ x: 0, y: 0, scale: 1, isDragging: false, startX: 0, startY: 0 }),
    status,
    slotInfo: { base: null, compare: null },
    baseOnly: false,
    helpOpen: false,
    documents: { slots: { base: null, compare: null }, place: 1, offset: 0, dpi: DEFAULT_DOCUMENT_DPI, alignEach: false },
    review: { listOpen: true, marks: {}, editing: -1, key: null, saving: true, exporting: false },
  }) as WorkspaceState
}
