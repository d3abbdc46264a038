import { reactive } from 'vue'

export const STATUS_HIDE_MS = 3000

export interface StatusRecord {
  text: string
  visible: boolean
  loading: boolean
  timer: ReturnType<typeof setTimeout> | null
}

// The status line: one message at a time, no queue. A message with the
// spinner stays until the next one replaces it.
export function createStatus() {
  const status = reactive<StatusRecord>({ text: '', visible: false, loading: false, timer: null })

  function showStatus(text: string, loading = false) {
    status.text = text
    status.loading = loading
    status.visible = true
    if (status.timer !== null) {
      clearTimeout(status.timer)
      status.timer = null
    }
    if (!loading) {
      status.timer = setTimeout(() => {
        status.visible = false
        status.timer = null
      }, STATUS_HIDE_MS)
    }
  }

  function disposeStatus() {
    if (status.timer !== null) clearTimeout(status.timer)
    status.timer = null
  }

  return { status, showStatus, disposeStatus }
}
