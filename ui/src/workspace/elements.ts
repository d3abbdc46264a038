// The page's elements that the workspace's composables act on directly
// (pan and zoom write transforms, the canvas is drawn by hand). The
// components that render them bind them here.
import { ref, type Ref } from 'vue'
import type { LayerKey } from './state'

// What the workspace needs of a slot: its hidden file input.
export interface SlotElement {
  readonly fileInput: HTMLInputElement | null
}

export interface WorkspaceElements {
  viewport: Ref<HTMLElement | null>
  // The layers' box: it takes the view's transform.
  container: Ref<HTMLElement | null>
  canvas: Ref<HTMLCanvasElement | null>
  baseLayer: Ref<HTMLImageElement | null>
  compareLayer: Ref<HTMLImageElement | null>
  // The difference marks' group, which follows the same transform.
  marks: Ref<SVGGElement | null>
  // The zoom readout in the viewport's corner.
  readout: Ref<HTMLElement | null>
  slots: Record<LayerKey, Ref<SlotElement | null>>
}

export function createElements(): WorkspaceElements {
  return {
    viewport: ref(null),
    container: ref(null),
    canvas: ref(null),
    baseLayer: ref(null),
    compareLayer: ref(null),
    marks: ref(null),
    readout: ref(null),
    slots: { base: ref(null), compare: ref(null) },
  }
}
