export type LayerKey = 'base' | 'compare'

export type OverlayMode = 'difference' | 'blink' | 'normal'
