import type { ComputedRef, Ref } from 'vue'
import { invoke } from './bridge'
import { imageSource, readImageBytes, storePng } from './pngStore'

export interface AlignmentState {
  baseImage: Ref<string>
  compareImage: Ref<string>
  isAligning: Ref<boolean>
  canAlign: ComputedRef<boolean>
  showStatus(text: string, loading?: boolean): void
  resetLayerAdjust(): void
  // Runs after a successful alignment has been placed and reported; the
  // alignment's promise settles after it.
  onAligned?(): void | Promise<void>
}

const NO_RESULT_TEXT = '未收到对齐后的图片'

function toPngBytes(result: unknown): Uint8Array {
  if (result instanceof Uint8Array && result.length > 0) return result
  if (Array.isArray(result) && result.length > 0) return new Uint8Array(result)
  throw new Error(NO_RESULT_TEXT)
}

// The text after "对齐失败: ": a CommandError's message, else the error's own text.
function failureText(err: unknown): string {
  if (typeof err === 'object' && err !== null && 'message' in err) {
    return String((err as { message: unknown }).message)
  }
  return String(err)
}

// "✨ 自动对齐": both slot PNGs to align_images, the result into the compare slot.
export function useAlignment(state: AlignmentState) {
  const { baseImage, compareImage, isAligning, canAlign, showStatus, resetLayerAdjust } = state
  async function autoAlign() {
    // The button is disabled while one runs; this also covers a direct call.
    if (!canAlign.value || isAligning.value) return
    isAligning.value = true
    showStatus('自动对齐中...', true)
    // Taken now: a slot cleared or refilled while the bytes are read must not
    // pull its image away mid-read.
    const baseSource = imageSource(baseImage.value)
    const compareSource = imageSource(compareImage.value)
    let aligned = false
    try {
      const baseImgBytes = await readImageBytes(baseSource)
      const compareImgBytes = await readImageBytes(compareSource)
      const png = toPngBytes(await invoke('align_images', { baseImgBytes, compareImgBytes }))
      // Replaces whatever the compare slot holds by now, an emptied slot too.
      compareImage.value = storePng(png)
      resetLayerAdjust()
      showStatus('自动对齐成功！')
      aligned = true
    } catch (err) {
      console.error('alignment failed:', err)
      showStatus('对齐失败: ' + failureText(err))
    } finally {
      isAligning.value = false
    }
    if (aligned) await state.onAligned?.()
  }

  return { autoAlign }
}
