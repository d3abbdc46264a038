import { computed, shallowRef, watch, type ComputedRef } from 'vue'
import { holdPng } from '../intake/flatten'
import { failureText, invokeCommand } from '../native/invoke'
import { pngSize } from '../png/header'
import { imageSource, readImageBytes, releaseImage, retainImage } from '../png/store'
import type { LayerAdjust, SlotInfo, WorkspaceState } from './state'

export interface AlignmentDeps {
  canAlign: ComputedRef<boolean>
  showStatus(text: string, loading?: boolean): void
  resetLayerAdjust(): void
  // Runs after a successful alignment has been placed and reported; the
  // alignment's promise settles after it.
  onAligned?(): void | Promise<void>
}

// What an alignment replaced, kept while its result is in the compare slot.
// The earlier image is held by its URL (one more holder of the same PNG),
// never copied.
export interface AlignUndo {
  image: string
  info: SlotInfo | null
  placement: LayerAdjust
  result: string
}

export const RESULT_NAME = '对齐结果'

// A run's name for cancel_alignment; random, so that a cancel arriving late
// (after its run, or after the page was reloaded) never stops another run.
function newRunId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8))
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

interface AlignmentRun {
  id: string
  abandoned: boolean
}

// "✨ 自动对齐": both slot PNGs to align_images, the result into the compare slot.
export function useAlignment(
  state: Pick<WorkspaceState, 'baseImage' | 'compareImage' | 'isAligning' | 'slotInfo' | 'layerAdjust'>,
  deps: AlignmentDeps,
) {
  const { slotInfo, layerAdjust } = state
  const { canAlign, showStatus, resetLayerAdjust } = deps
  const undo = shallowRef<AlignUndo | null>(null)
  let running: AlignmentRun | null = null
  const canUndo = computed(() => undo.value !== null)

  function setUndo(next: AlignUndo | null) {
    const old = undo.value
    undo.value = next
    if (old) releaseImage(old.image)
  }

  // Any other change of the compare slot ends the undo (and frees what it held).
  watch(
    () => state.compareImage,
    (now) => {
      if (undo.value && now !== undo.value.result) setUndo(null)
    },
    { flush: 'sync' },
  )

  async function autoAlign() {
    // The button is disabled while one runs; this also covers a direct call.
    if (!canAlign.value || state.isAligning) return
    const run: AlignmentRun = { id: newRunId(), abandoned: false }
    running = run
    state.isAligning = true
    showStatus('自动对齐中...', true)
    // Taken now: a slot cleared or refilled while the bytes are read must not
    // pull its image away mid-read.
    const baseSource = imageSource(state.baseImage)
    const compareSource = imageSource(state.compareImage)
    let aligned = ''
    try {
      const [baseImgBytes, compareImgBytes] = await Promise.all([readImageBytes(baseSource), readImageBytes(compareSource)])
      if (run.abandoned) return
      const png = await invokeCommand('align_images', { baseImgBytes, compareImgBytes, runId: run.id })
      if (run.abandoned) return
      // Replaces whatever the compare slot holds by now, an emptied slot too;
      // that image and its placement stay at hand for "撤销对齐".
      // Decoded off the page's thread before it is placed, so that it is on
      // screen with the message and the difference search that follows does
      // not take the processor from its decoding.
      const result = await holdPng(png)
      if (run.abandoned) {
        releaseImage(result)
        return
      }
      const replaced = state.compareImage
      setUndo(replaced ? { image: retainImage(replaced), info: slotInfo.compare, placement: { ...layerAdjust }, result } : null)
      state.compareImage = result
      slotInfo.compare = { name: RESULT_NAME, size: pngSize(png) }
      resetLayerAdjust()
      showStatus('自动对齐成功！')
      aligned = result
    } catch (err) {
      // An abandoned run's failure (the host's "已取消对齐" among them) is no news.
      if (run.abandoned) return
      console.error('alignment failed:', err)
      showStatus('对齐失败: ' + failureText(err))
    } finally {
      if (!run.abandoned) {
        running = null
        state.isAligning = false
      }
    }
    if (!aligned) return
    await deps.onAligned?.()
  }

  // "取消" and Esc: the running alignment is abandoned. The slots and the
  // placement stay as they are, whatever it answers later; the host stops it
  // at its next stage. True when there was one to abandon.
  function cancelAlignment(): boolean {
    const run = running
    if (!run) return false
    run.abandoned = true
    running = null
    state.isAligning = false
    showStatus('已取消对齐')
    invokeCommand('cancel_alignment', { runId: run.id }).catch((err) => console.error('cancel failed:', err))
    return true
  }

  // "撤销对齐": the compare image and placement from before the alignment.
  function undoAlignment() {
    const record = undo.value
    if (!record) return
    undo.value = null // its hold on the earlier image passes to the slot
    state.compareImage = record.image
    slotInfo.compare = record.info
    Object.assign(layerAdjust, record.placement)
    showStatus('已撤销对齐')
  }

  // A document's page pair keeps its undo while another pair is shown: taken
  // out with its hold on the earlier image, and put back with the result in
  // the compare slot again.
  function takeUndo(): AlignUndo | null {
    const record = undo.value
    undo.value = null
    return record
  }

  function putUndo(record: AlignUndo) {
    setUndo(record)
  }

  return { autoAlign, cancelAlignment, canUndo, undoAlignment, takeUndo, putUndo }
}
