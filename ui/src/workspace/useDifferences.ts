import { computed, ref, watch, type ComputedRef } from 'vue'
import {
  DIFFERENCE_KINDS,
  STALE_PAIR_TEXT,
  type DifferenceKind,
  type DifferenceRegion,
  type FoundDifferences,
  type IgnoreRect,
} from '../native/commands'
import { failureText, invokeCommand } from '../native/invoke'
import { useIgnoreDrawing } from '../overlay/useIgnoreDrawing'
import type { Rect } from '../overlay/viewMath'
import { imageSource, readImageBytes } from '../png/store'
import type { WorkspaceState } from './state'

export interface DifferenceDeps {
  canAlign: ComputedRef<boolean>
  showStatus(text: string, loading?: boolean): void
  // Centres the viewport on a region and zooms to it.
  showRegion(region: Rect): void
  // Told of every set shown, with the key the host holds its pair under.
  onFound?(pairKey: string): void
}

export const DEFAULT_TOLERANCE = 10

// As many ignore rectangles as the engine takes.
export const MAX_IGNORE_RECTS = 100

export const KIND_LABELS: Record<DifferenceKind, string> = { removed: '缺失', added: '新增', changed: '改动' }

// Only fields that take typed text keep N for themselves; buttons, sliders
// and check boxes do not need it.
const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit'])

export function takesText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  if (target.isContentEditable) return true
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true
  return target instanceof HTMLInputElement && !NON_TEXT_INPUTS.has(target.type)
}

// "共 5 处差异（缺失 2 · 新增 1 · 改动 2）", "未发现差异" for none.
export function countLine(regions: readonly DifferenceRegion[]): string {
  if (regions.length === 0) return '未发现差异'
  const per = DIFFERENCE_KINDS.map((kind) => `${KIND_LABELS[kind]} ${regions.filter((r) => r.kind === kind).length}`)
  return `共 ${regions.length} 处差异（${per.join(' · ')}）`
}

const overlaps = (a: Rect, b: Rect) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height

// "差异标记": the changed regions of the current pair and placement, their
// outlines and the walk through them, and the rectangles left out of the
// search. A found set belongs to the slots and the placement it was found
// with: any change of them drops it. A tolerance or an ignore rectangle
// changed afterwards asks the host again for the pair it still holds
// (refine_differences), without the images.
export function useDifferences(
  state: Pick<WorkspaceState, 'baseImage' | 'compareImage' | 'layerAdjust' | 'view' | 'baseSize' | 'slotInfo'>,
  { canAlign, showStatus, showRegion, onFound }: DifferenceDeps,
) {
  const { layerAdjust } = state
  const tolerance = ref(DEFAULT_TOLERANCE)
  const showMarks = ref(true)
  const regions = ref<DifferenceRegion[] | null>(null)
  const ignore = ref<IgnoreRect[]>([])
  // The region last jumped to, -1 before the first jump.
  const current = ref(-1)
  const searches = ref(0)
  const isFinding = computed(() => searches.value > 0)
  // Bumped by every clear and every search: an answer that arrives after
  // either belongs to a pair or placement no longer shown.
  let generation = 0
  // The generation of the newest search started.
  let started = -1
  // The key under which the host holds the pair of the set shown.
  let pairKey: string | null = null
  // A refine is in flight; at most one is, and the next takes the settings
  // of its moment.
  let refining = false
  // The tolerance or the ignore rectangles moved since the set shown (or
  // the search running) was asked for.
  let stale = false
  // Bumped by a slot change; the host may hold a pair searched before it.
  let slotEpoch = 0
  let hostHolds = false

  const drawing = useIgnoreDrawing(state, addIgnore, () => canAlign.value)

  function clearDifferences() {
    generation++
    regions.value = null
    current.value = -1
    pairKey = null
    stale = false
  }

  function forgetPair() {
    if (!hostHolds) return
    hostHolds = false
    invokeCommand('forget_differences', {}).catch((err) => console.error('forget_differences failed:', err))
  }

  // Synchronous, so that an alignment's new image and layer reset clear the
  // old set before the search that follows it starts.
  watch(
    [() => state.baseImage, () => state.compareImage],
    () => {
      slotEpoch++
      clearDifferences()
      ignore.value = []
      drawing.cancel()
      drawing.mode.value = false
      forgetPair()
    },
    { flush: 'sync' },
  )
  watch([() => layerAdjust.x, () => layerAdjust.y, () => layerAdjust.scale], clearDifferences, { flush: 'sync' })
  watch(tolerance, settingsChanged, { flush: 'sync' })

  const placement = () => ({ x: layerAdjust.x, y: layerAdjust.y, scale: layerAdjust.scale })
  // The tolerance and ignore rectangles as they are now, as a search sends them.
  function settings() {
    return { tolerance: tolerance.value, ...(ignore.value.length ? { ignore: ignore.value.map((r) => ({ ...r })) } : {}) }
  }

  function show(found: FoundDifferences) {
    // The walk stays at the region that lies where the current one was.
    const was = regions.value?.[current.value]
    pairKey = found.pairKey
    regions.value = found.regions
    current.value = was ? found.regions.findIndex((r) => overlaps(r, was)) : -1
    onFound?.(found.pairKey)
  }

  // A full search of the slots' images for the generation `mine`.
  async function search(mine: number) {
    started = mine
    stale = false
    pairKey = null
    // The resolution the base's file stated: its PNG here may state none, and
    // an alignment's result in the compare slot does not change it.
    const dpi = state.slotInfo.base?.dpi
    const args = { ...placement(), ...settings(), ...(dpi === undefined ? {} : { dpi }) }
    const epoch = slotEpoch
    // Taken now, as the alignment does: a slot changed meanwhile cannot pull its image away mid-read.
    const baseSource = imageSource(state.baseImage)
    const compareSource = imageSource(state.compareImage)
    searches.value++
    hostHolds = true
    try {
      const [baseImgBytes, compareImgBytes] = await Promise.all([readImageBytes(baseSource), readImageBytes(compareSource)])
      const found = await invokeCommand('find_differences', { baseImgBytes, compareImgBytes, ...args })
      if (mine === generation) show(found)
      // Searched for slots since replaced, and no search since: let the host drop it.
      else if (epoch !== slotEpoch && started === mine) {
        hostHolds = true
        forgetPair()
      }
    } catch (err) {
      console.error('difference search failed:', err)
      if (mine === generation) {
        clearDifferences()
        showStatus('查找差异失败: ' + failureText(err))
      }
    } finally {
      searches.value--
    }
    void pump()
  }

  async function findDifferences() {
    if (!canAlign.value) return
    // A second press while a search for the same state runs adds nothing.
    if (isFinding.value && started === generation) return
    clearDifferences()
    await search(generation)
  }

  // Sends the settings of the moment for the held pair, one call at a time,
  // until the set shown answers the latest settings.
  async function pump() {
    if (refining || !stale || pairKey === null) return
    stale = false
    refining = true
    const mine = generation
    try {
      const found = await invokeCommand('refine_differences', { pairKey, ...placement(), ...settings() })
      if (mine === generation) show(found)
    } catch (err) {
      if (mine === generation) {
        if (failureText(err) === STALE_PAIR_TEXT) {
          // The host let the pair go: search it again, the marks kept meanwhile.
          await search(mine)
        } else {
          console.error('difference refine failed:', err)
          clearDifferences()
          showStatus('查找差异失败: ' + failureText(err))
        }
      }
    } finally {
      refining = false
    }
    void pump()
  }

  // Before any search the settings are only kept; with a set shown, or a
  // search running, the marks follow them.
  function settingsChanged() {
    const searching = isFinding.value && started === generation
    if (regions.value === null && !searching) return
    stale = true
    void pump()
  }

  function addIgnore(rect: Rect) {
    if (ignore.value.length >= MAX_IGNORE_RECTS) {
      showStatus(`忽略区域不能超过 ${MAX_IGNORE_RECTS} 个`)
      return
    }
    ignore.value = [...ignore.value, { x: rect.x, y: rect.y, width: rect.width, height: rect.height }]
    settingsChanged()
  }

  // Settings saved with a review, put back at once; the marks follow them.
  function restoreSettings(saved: { tolerance: number; ignore: IgnoreRect[] }) {
    ignore.value = saved.ignore.slice(0, MAX_IGNORE_RECTS).map((r) => ({ ...r }))
    if (tolerance.value !== saved.tolerance) tolerance.value = saved.tolerance
    else settingsChanged()
  }

  function removeIgnore(index: number) {
    ignore.value = ignore.value.filter((_, i) => i !== index)
    settingsChanged()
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

  const countText = computed(() => (regions.value === null ? '' : countLine(regions.value)))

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
    ignore,
    drawingIgnore: drawing.mode,
    ignoreDraft: drawing.draft,
    onIgnoreMouseDown: drawing.onMouseDown,
    addIgnore,
    removeIgnore,
    restoreSettings,
    findDifferences,
    clearDifferences,
    next,
    previous,
    onDifferenceKey,
  }
}
