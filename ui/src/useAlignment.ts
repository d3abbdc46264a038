import { computed, shallowRef, watch, type ComputedRef, type Ref } from 'vue'
import { invoke } from './bridge'
import { holdPng } from './flatten'
import { imageSource, pngSize, readImageBytes, releaseImage, retainImage } from './pngStore'
import type { SlotInfo, SlotInfos } from './types'
import type { LayerAdjust } from './useOverlay'

export interface AlignmentState {
  baseImage: Ref<string>
  compareImage: Ref<string>
  isAligning: Ref<boolean>
  canAlign: ComputedRef<boolean>
  slotInfo: SlotInfos
  layerAdjust: LayerAdjust
  showStatus(text: string, loading?: boolean): void
  resetLayerAdjust(): void
  // Runs after a successful alignment has been placed and reported; the
  // alignment's promise settles after it.
  onAligned?(): void | Promise<void>
}

// What an alignment replaced, kept while its result is in the compare slot.
// The earlier image is held by its URL (one more holder of the same PNG),
// never copied.
interface AlignUndo {
  image: string
  info: SlotInfo | null
  placement: LayerAdjust
  result: string
}

export const RESULT_NAME = '对齐结果'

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
  const { baseImage, compareImage, isAligning, canAlign, slotInfo, layerAdjust, showStatus, resetLayerAdjust } = state
  const undo = shallowRef<AlignUndo | null>(null)
  const canUndo = computed(() => undo.value !== null)

  function setUndo(next: AlignUndo | null) {
    const old = undo.value
    undo.value = next
    if (old) releaseImage(old.image)
  }

  // Any other change of the compare slot ends the undo (and frees what it held).
  watch(
    compareImage,
    (now) => {
      if (undo.value && now !== undo.value.result) setUndo(null)
    },
    { flush: 'sync' },
  )

  async function autoAlign() {
    // The button is disabled while one runs; this also covers a direct call.
    if (!canAlign.value || isAligning.value) return
    isAligning.value = true
    showStatus('自动对齐中...', true)
    // Taken now: a slot cleared or refilled while the bytes are read must not
    // pull its image away mid-read.
    const baseSource = imageSource(baseImage.value)
    const compareSource = imageSource(compareImage.value)
    let aligned = ''
    try {
      const [baseImgBytes, compareImgBytes] = await Promise.all([readImageBytes(baseSource), readImageBytes(compareSource)])
      const png = toPngBytes(await invoke('align_images', { baseImgBytes, compareImgBytes }))
      // Replaces whatever the compare slot holds by now, an emptied slot too;
      // that image and its placement stay at hand for "撤销对齐".
      // Decoded off the page's thread before it is placed, so that it is on
      // screen with the message and the difference search that follows does
      // not take the processor from its decoding.
      const result = await holdPng(png)
      const replaced = compareImage.value
      setUndo(replaced ? { image: retainImage(replaced), info: slotInfo.compare, placement: { ...layerAdjust }, result } : null)
      compareImage.value = result
      slotInfo.compare = { name: RESULT_NAME, size: pngSize(png) }
      resetLayerAdjust()
      showStatus('自动对齐成功！')
      aligned = result
    } catch (err) {
      console.error('alignment failed:', err)
      showStatus('对齐失败: ' + failureText(err))
    } finally {
      isAligning.value = false
    }
    if (!aligned) return
    await state.onAligned?.()
  }

  // "撤销对齐": the compare image and placement from before the alignment.
  function undoAlignment() {
    const record = undo.value
    if (!record) return
    undo.value = null // its hold on the earlier image passes to the slot
    compareImage.value = record.image
    slotInfo.compare = record.info
    Object.assign(layerAdjust, record.placement)
    showStatus('已撤销对齐')
  }

  return { autoAlign, canUndo, undoAlignment }
}
