import { ref } from 'vue'
import { layoutOf, paneX } from './panes'
import { baseRectBetween, type Point, type Rect } from './viewMath'
import type { WorkspaceState } from '../workspace/state'

// A press that moves less than this (in screen pixels, either way) is a
// click, not a rectangle.
export const MIN_DRAG = 3

// Drawing a rectangle on the overlay with the mouse: while the mode is on,
// or with Shift held at the press, a drag draws instead of panning. The
// rectangle is followed in base pixels (the marks' coordinates), so the
// draft is drawn with them. Side by side, it is drawn in the half it
// started in, the other half showing it too.
export function useIgnoreDrawing(
  state: Pick<WorkspaceState, 'view' | 'baseSize'> & Partial<Pick<WorkspaceState, 'overlayMode'>>,
  onDrawn: (rect: Rect) => void,
  enabled: () => boolean,
) {
  const mode = ref(false)
  const draft = ref<Rect | null>(null)
  let origin: Point | null = null
  let frame: DOMRect | null = null
  // The left edge of the pane the drag started in, within the viewport.
  let paneLeft = 0

  const at = (event: MouseEvent): Point => ({ x: event.clientX - frame!.left - paneLeft, y: event.clientY - frame!.top })

  function rectTo(event: MouseEvent) {
    return baseRectBetween(origin!, at(event), state.view, state.baseSize)
  }

  function onMove(event: MouseEvent) {
    event.preventDefault()
    draft.value = rectTo(event)
  }

  function onUp(event: MouseEvent) {
    window.removeEventListener('mousemove', onMove)
    window.removeEventListener('mouseup', onUp)
    const end = at(event)
    const rect = rectTo(event)
    const moved = Math.abs(end.x - origin!.x) >= MIN_DRAG && Math.abs(end.y - origin!.y) >= MIN_DRAG
    origin = null
    draft.value = null
    if (moved && rect) onDrawn(rect)
  }

  // The viewport's mousedown; true when it starts a rectangle (no pan then).
  function onMouseDown(event: MouseEvent): boolean {
    if (event.button !== 0 || origin) return false
    if (!mode.value && !event.shiftKey) return false
    if (!enabled() || !(state.baseSize.width > 0 && state.baseSize.height > 0)) return false
    event.preventDefault()
    const viewport = event.currentTarget as HTMLElement
    frame = viewport.getBoundingClientRect()
    const x = event.clientX - frame.left
    paneLeft = state.overlayMode ? x - paneX(layoutOf(state.overlayMode), viewport.clientWidth, x) : 0
    origin = at(event)
    window.addEventListener('mousemove', onMove)
    window.addEventListener('mouseup', onUp)
    return true
  }

  function cancel() {
    window.removeEventListener('mousemove', onMove)
    window.removeEventListener('mouseup', onUp)
    origin = null
    draft.value = null
  }

  return { mode, draft, onMouseDown, cancel }
}
