import { computed, ref, watch, type ComputedRef } from 'vue'
import type { DifferenceRegion } from '../native/commands'
import { failureText, invokeCommand } from '../native/invoke'
import type { Rect } from '../overlay/viewMath'
import { imageSource, readImageBytes } from '../png/store'
import type { WorkspaceState } from './state'

export interface DifferenceDeps {
  canAlign: ComputedRef<boolean>
  showStatus(text: string, loading?: boolean): void
  // Centres the viewport on a region and zooms to it.
  showRegion(region: Rect): void
}

export const DEFAULT_TOLERANCE = 32

// Only fields that take typed text keep N for themselves; buttons, sliders
// and check boxes do not need it.
const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit'])

export function takesText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  if (target.isContentEditable) return true
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true
  return target instanceof HTMLInputElement && !NON_TEXT_INPUTS.has(target.type)
}

// "差异标记": the changed regions of the current pair and placement, their
// outlines and the walk through them. A found set belongs to the slots, the
// placement and the tolerance it was found with: any change of them drops it.
export function useDifferences(
  state: Pick<WorkspaceState, 'baseImage' | 'compareImage' | 'layerAdjust'>,
  { canAlign, showStatus, showRegion }: DifferenceDeps,
) {
  const { layerAdjust } = state
  const tolerance = ref(DEFAULT_TOLERANCE)
  const showMarks = ref(true)
  const regions = ref<DifferenceRegion[] | null>(null)
  // The region last jumped to, -1 before the first jump.
  const current = ref(-1)
  const searches = ref(0)
  const isFinding = computed(() => searches.value > 0)
  // Bumped by every clear and every search: an answer that arrives after
  // either belongs to a pair or placement no longer shown.
  let generation = 0
  // The generation of the newest search started.
  let started = -1

  function clearDifferences() {
    generation++
    regions.value = null
    current.value = -1
  }

  // Synchronous, so that an alignment's new image and layer reset clear the
  // old set before the search that follows it starts.
  watch(
    [() => state.baseImage, () => state.compareImage, () => layerAdjust.x, () => layerAdjust.y, () => layerAdjust.scale, tolerance],
    clearDifferences,
    { flush: 'sync' },
  )

  async function findDifferences() {
    if (!canAlign.value) return
    // A second press while a search for the same state runs adds nothing.
    if (isFinding.value && started === generation) return
    clearDifferences()
    const mine = generation
    started = mine
    const args = { x: layerAdjust.x, y: layerAdjust.y, scale: layerAdjust.scale, tolerance: tolerance.value }
    // Taken now, as the alignment does: a slot changed meanwhile cannot pull its image away mid-read.
    const baseSource = imageSource(state.baseImage)
    const compareSource = imageSource(state.compareImage)
    searches.value++
    try {
      const [baseImgBytes, compareImgBytes] = await Promise.all([readImageBytes(baseSource), readImageBytes(compareSource)])
      const found = await invokeCommand('find_differences', { baseImgBytes, compareImgBytes, ...args })
      if (mine !== generation) return
      regions.value = found.regions
    } catch (err) {
      console.error('difference search failed:', err)
      if (mine === generation) showStatus('查找差异失败: ' + failureText(err))
    } finally {
      searches.value--
    }
  }

  function step(by: number) {
    const list = regions.value
    if (!list || list.length === 0) return
    // Wraps around: after the last region comes the first, before the first the last.
    const from = current.value < 0 ? (by > 0 ? -1 : 0) : current.value
    current.value = (from + by + list.length) % list.length
    showRegion(list[current.value])
  }

  const next = () => step(1)
  const previous = () => step(-1)

  // N steps forward, Shift+N back; never with another modifier, inside a
  // text field or for a key some other handler has already taken.
  function onDifferenceKey(event: KeyboardEvent) {
    if (event.key !== 'n' && event.key !== 'N') return
    if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing || event.defaultPrevented) return
    if (takesText(event.target)) return
    if (!regions.value?.length) return
    event.preventDefault()
    if (event.shiftKey) previous()
    else next()
  }

  const countText = computed(() => {
    if (regions.value === null) return ''
    return regions.value.length === 0 ? '未发现差异' : `共 ${regions.value.length} 处差异`
  })

  const positionText = computed(() =>
    regions.value && current.value >= 0 ? `第 ${current.value + 1} / ${regions.value.length} 处` : '',
  )

  return {
    tolerance,
    showMarks,
    regions,
    current,
    isFinding,
    countText,
    positionText,
    findDifferences,
    clearDifferences,
    next,
    previous,
    onDifferenceKey,
  }
}
