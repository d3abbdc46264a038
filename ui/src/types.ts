export type LayerKey = 'base' | 'compare'

export type OverlayMode = 'difference' | 'blink' | 'normal'

// What a slot holds, as told under its thumbnail: the file's name (or what
// the image came from) and its pixel size, when known.
export interface SlotInfo {
  name: string
  size: { width: number; height: number } | null
}

export type SlotInfos = Record<LayerKey, SlotInfo | null>
