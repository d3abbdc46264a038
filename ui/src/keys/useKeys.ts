import { focusKind, resolveKey, type KeyAction } from './keymap'
import type { WorkspaceState } from '../workspace/state'

// What the workspace does for each action of the key table; a new action in
// the table is a type error here until it has its handler.
type WorkspaceAction = Exclude<KeyAction['name'], 'baseOnly' | 'help' | 'escape'>
export type KeyHandlers = { [N in WorkspaceAction]: (action: Extract<KeyAction, { name: N }>) => void } & {
  // Esc with the key overlay closed: abandons the work under way (a running
  // alignment); true when there was some.
  abandon(): boolean
}

// The page-wide keys: the table decides, the handlers act. Holding Space
// (the base image alone) and the key overlay are the state's; these keys
// set them here.
export function useKeys(state: Pick<WorkspaceState, 'baseOnly' | 'helpOpen'>, handlers: KeyHandlers) {

  function perform(action: KeyAction) {
    switch (action.name) {
      case 'baseOnly':
        state.baseOnly = true
        return
      case 'help':
        state.helpOpen = !state.helpOpen
        return
      case 'escape':
        // Closes the key overlay, else abandons a running alignment, else
        // hands the keys back from a focused control (a slider keeps the
        // arrows while it has the focus).
        if (state.helpOpen) state.helpOpen = false
        else if (handlers.abandon()) return
        else if (document.activeElement instanceof HTMLElement) document.activeElement.blur()
        return
      default:
        ;(handlers[action.name] as (a: KeyAction) => void)(action)
    }
  }

  function onKeyDown(event: KeyboardEvent) {
    if (event.defaultPrevented) return
    const outcome = resolveKey(event, focusKind(event.target))
    if (outcome === null) return
    event.preventDefault()
    if (outcome !== 'repeat') perform(outcome)
  }

  // Releasing Space anywhere, or the window losing the keyboard (the release
  // then goes elsewhere), shows the compare layer again.
  function onKeyUp(event: KeyboardEvent) {
    if (event.key === ' ') state.baseOnly = false
  }

  function onWindowBlur() {
    state.baseOnly = false
  }

  const listeners: [string, EventListener][] = [
    ['keydown', onKeyDown as EventListener],
    ['keyup', onKeyUp as EventListener],
    ['blur', onWindowBlur],
  ]
  const listen = () => listeners.forEach(([type, fn]) => window.addEventListener(type, fn))
  const unlisten = () => listeners.forEach(([type, fn]) => window.removeEventListener(type, fn))

  return { listen, unlisten }
}
