import { nextTick } from 'vue'
import { looksLikeDocument } from '../documents/pagePairs'
import { flattenImage, type FlatImage } from './flatten'
import { fileDpi } from './resolution'
import type { WorkspaceElements } from '../workspace/elements'
import type { LayerKey, WorkspaceState } from '../workspace/state'

export interface IntakeDeps {
  showStatus(text: string, loading?: boolean): void
  resetView(): void
  // A PDF or TIFF goes to the documents instead; a slot given an image or
  // cleared lets go of its document.
  openDocument?(file: Blob, slot: LayerKey, name: string): Promise<void>
  releaseDocument?(slot: LayerKey): void
}

// A PDF or a TIFF by its name or type, known at once.
function namedAsDocument(file: File): boolean {
  return /\.(pdf|tiff?)$/i.test(file.name) || file.type === 'application/pdf' || file.type === 'image/tiff'
}

// A PDF or a TIFF by its first bytes (as the host tells them), for a file
// whose name did not say so.
async function isDocument(file: Blob): Promise<boolean> {
  try {
    return looksLikeDocument(new Uint8Array(await file.slice(0, 1024).arrayBuffer()))
  } catch {
    return false
  }
}

export const PASTED_NAME = '剪贴板图片'

// The three ways an image comes in (chooser, drop, paste), all ending in
// loadImage, and the clearing of a slot.
export function useIntake(
  state: Pick<WorkspaceState, 'activeSlot' | 'baseImage' | 'compareImage' | 'baseSize' | 'slotInfo'>,
  elements: Pick<WorkspaceElements, 'slots'>,
  { showStatus, resetView, openDocument, releaseDocument }: IntakeDeps,
) {
  const { baseSize, slotInfo } = state

  function setActiveSlot(slot: LayerKey) {
    state.activeSlot = slot
  }

  // Intakes are neither serialised nor cancelled: each one places its image
  // when its flattening ends, so of two overlapping intakes into one slot the
  // one that finishes last stays, and a clear meanwhile is undone.
  // `name` is what the slot tells it holds: the file's name, or where it came from.
  async function loadImage(file: File, slot: LayerKey, name = file.name) {
    if (openDocument && namedAsDocument(file)) return openDocument(file, slot, name)
    showStatus('正在处理图片...', true)
    // Read meanwhile from the file itself: the slot's PNG may state none.
    const stated = fileDpi(file)
    let flat: FlatImage
    try {
      flat = await flattenImage(file)
    } catch (err) {
      if (openDocument && (await isDocument(file))) return openDocument(file, slot, name)
      console.error('image intake failed:', err)
      showStatus('图片处理失败')
      return
    }
    // Long read by now; awaited before the image is placed, so that both come together.
    const dpi = await stated
    releaseDocument?.(slot)
    if (slot === 'base') {
      state.baseImage = flat.url
      baseSize.width = flat.width
      baseSize.height = flat.height
      nextTick(resetView)
    } else {
      state.compareImage = flat.url
    }
    slotInfo[slot] = { name, size: { width: flat.width, height: flat.height }, ...(dpi === null ? {} : { dpi }) }
    showStatus('图片处理完成')
  }

  function openFilePicker(slot: LayerKey) {
    // The input sits inside the slot, so this click also selects the slot.
    elements.slots[slot].value?.fileInput?.click()
  }

  // Ctrl+O opens the chooser of the highlighted slot when it is empty, else of
  // the first empty slot, base first; with both filled, none (as the slots'
  // own "📂 打开本地文件" buttons, which only empty slots show).
  function openChooserByKey() {
    const empty = (slot: LayerKey) => (slot === 'base' ? state.baseImage : state.compareImage) === ''
    const slot = ([state.activeSlot, 'base', 'compare'] as LayerKey[]).find(empty)
    if (slot) openFilePicker(slot)
  }

  function onFileChange(slot: LayerKey, event: Event) {
    const input = event.target as HTMLInputElement
    const file = input.files?.[0]
    if (!file) return
    void loadImage(file, slot)
    // Choosing the same file again must count as a change.
    input.value = ''
  }

  function onDrop(slot: LayerKey, event: DragEvent) {
    setActiveSlot(slot)
    const file = event.dataTransfer?.files?.[0]
    if (file) return void loadImage(file, slot)
    // A drop handed over by the window shell comes at once; its first item is
    // still being read, and that fails for a folder or an unreadable file.
    const pending = (event as DragEvent & { ornivoFile?: Promise<File> }).ornivoFile
    if (!(pending instanceof Promise)) return
    showStatus('正在处理图片...', true)
    pending.then(
      (read) => loadImage(read, slot),
      (err) => {
        console.error('image intake failed:', err)
        showStatus('图片处理失败')
      },
    )
  }

  function onPaste(event: ClipboardEvent) {
    const items = event.clipboardData?.items
    if (!items) return
    for (let i = 0; i < items.length; i++) {
      const item = items[i]
      if (item.kind !== 'file' || !item.type.includes('image/')) continue
      const file = item.getAsFile()
      if (!file) continue
      void loadImage(file, state.activeSlot, PASTED_NAME)
      if (state.activeSlot === 'base') {
        setActiveSlot('compare')
        showStatus('底图已粘贴，请继续粘贴校对图')
      } else {
        showStatus('顶层图已粘贴')
      }
    }
  }

  function clearImage(slot: LayerKey) {
    releaseDocument?.(slot)
    if (slot === 'base') {
      state.baseImage = ''
      baseSize.width = 0
      baseSize.height = 0
      slotInfo.base = null
      showStatus('底图已清除')
    } else {
      state.compareImage = ''
      slotInfo.compare = null
      showStatus('顶层图已清除')
    }
  }

  return { loadImage, setActiveSlot, openFilePicker, openChooserByKey, onFileChange, onDrop, onPaste, clearImage }
}
