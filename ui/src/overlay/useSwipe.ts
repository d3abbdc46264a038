import { ref, type Ref } from 'vue'
import { clampDivider, DIVIDER_STEP } from './panes'

// The swipe's divider: the base shows left of it, the compare layer right.
// It stands where it was put, as a share of the viewport's width, while the
// view pans and zooms under it; a drag moves it, and so do the keys.
export function useSwipe(viewport: Ref<HTMLElement | null>) {
  const divider = ref(0.5)
  let frame: DOMRect | null = null

  function moveDivider(steps: number) {
    divider.value = clampDivider(divider.value + steps * DIVIDER_STEP)
  }

  function follow(event: MouseEvent) {
    if (!frame || frame.width <= 0) return
    event.preventDefault()
    divider.value = clampDivider((event.clientX - frame.left) / frame.width)
  }

  function release() {
    frame = null
    window.removeEventListener('mousemove', follow)
    window.removeEventListener('mouseup', release)
  }

  // The divider's own mousedown: a drag of it never pans the view.
  function onDividerMouseDown(event: MouseEvent) {
    if (event.button !== 0 || !viewport.value) return
    event.preventDefault()
    event.stopPropagation()
    frame = viewport.value.getBoundingClientRect()
    window.addEventListener('mousemove', follow)
    window.addEventListener('mouseup', release)
  }

  return { divider, moveDivider, onDividerMouseDown, release }
}
