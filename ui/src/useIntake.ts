import { nextTick, type Ref } from 'vue'
import { flattenImage, type FlatImage } from './flatten'
import type { LayerKey, SlotInfos } from './types'
import type { Size } from './useOverlay'

export interface IntakeState {
  activeSlot: Ref<LayerKey>
  baseImage: Ref<string>
  compareImage: Ref<string>
  baseSize: Size
  slotInfo: SlotInfos
  showStatus(text: string, loading?: boolean): void
  setActiveSlot(slot: LayerKey): void
  resetView(): void
  // The slot's hidden file input, if it is on the page.
  fileInput(slot: LayerKey): HTMLInputElement | null | undefined
}

export const PASTED_NAME = '剪贴板图片'

// The three ways an image comes in (chooser, drop, paste), all ending in
// loadImage, and the clearing of a slot.
export function useIntake(state: IntakeState) {
  const { activeSlot, baseImage, compareImage, baseSize, slotInfo, showStatus, setActiveSlot, resetView } = state

  // Intakes are neither serialised nor cancelled: each one places its image
  // when its flattening ends, so of two overlapping intakes into one slot the
  // one that finishes last stays, and a clear meanwhile is undone.
  // `name` is what the slot tells it holds: the file's name, or where it came from.
  async function loadImage(file: File, slot: LayerKey, name = file.name) {
    showStatus('正在处理图片...', true)
    let flat: FlatImage
    try {
      flat = await flattenImage(file)
    } catch (err) {
      console.error('image intake failed:', err)
      showStatus('图片处理失败')
      return
    }
    if (slot === 'base') {
      baseImage.value = flat.url
      baseSize.width = flat.width
      baseSize.height = flat.height
      nextTick(resetView)
    } else {
      compareImage.value = flat.url
    }
    slotInfo[slot] = { name, size: { width: flat.width, height: flat.height } }
    showStatus('图片处理完成')
  }

  function openFilePicker(slot: LayerKey) {
    // The input sits inside the slot, so this click also selects the slot.
    state.fileInput(slot)?.click()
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
      void loadImage(file, activeSlot.value, PASTED_NAME)
      if (activeSlot.value === 'base') {
        setActiveSlot('compare')
        showStatus('底图已粘贴，请继续粘贴校对图')
      } else {
        showStatus('顶层图已粘贴')
      }
    }
  }

  function clearImage(slot: LayerKey) {
    if (slot === 'base') {
      baseImage.value = ''
      baseSize.width = 0
      baseSize.height = 0
      slotInfo.base = null
      showStatus('底图已清除')
    } else {
      compareImage.value = ''
      slotInfo.compare = null
      showStatus('顶层图已清除')
    }
  }

  return { loadImage, openFilePicker, onFileChange, onDrop, onPaste, clearImage }
}
