// The review of the regions found: each region's state and comment, the
// list that shows them, saving as the user works and the exported report.
// The host keeps the review under a key made from the content of the two
// inputs; the page asks for it after each search of a new pair (open_review)
// and writes it after each edit (save_review), one write at a time.
import { computed, watch, type Ref } from 'vue'
import type { DifferenceRegion, IgnoreRect, OpenedReview, SavedReview } from '../native/commands'
import { STALE_PAIR_TEXT } from '../native/commands'
import { failureText, invokeCommand } from '../native/invoke'
import type { Rect } from '../overlay/viewMath'
import { RESULT_NAME } from '../workspace/useAlignment'
import type { WorkspaceState } from '../workspace/state'
import { marked, OPEN_REVIEW, oneLine, regionKey, REVIEW_STATES, type RegionReview, type ReviewState } from './reviewState'

export interface ReviewDeps {
  regions: Ref<DifferenceRegion[] | null>
  current: Ref<number>
  tolerance: Ref<number>
  ignore: Ref<IgnoreRect[]>
  restoreSettings(saved: { tolerance: number; ignore: IgnoreRect[] }): void
  findDifferences(): Promise<void>
  showRegion(region: Rect): void
  showStatus(text: string, loading?: boolean): void
}

export const EXPORTED_TEXT = '报告已导出'
export const EXPORT_FAILED_PREFIX = '报告导出失败: '
// The host's texts for a review file from a newer Ornivo (the notice of
// open_review begins with the second; save_review fails with it).
const NEWER_TEXT = '复核记录来自较新版本的 Ornivo，无法读取'

// A file name without its folder, as the review records it.
const fileName = (name: string) => name.split(/[\\/]/).pop() ?? name

// The report as a download: the shell saves it where the user says.
export function offerDownload(html: string, name: string) {
  const url = URL.createObjectURL(new Blob([html], { type: 'text/html;charset=utf-8' }))
  const link = document.createElement('a')
  link.href = url
  link.download = name
  link.style.display = 'none'
  document.body.append(link)
  link.click()
  link.remove()
  // The download reads the Blob after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 60_000)
}

const isState = (value: unknown): value is ReviewState => REVIEW_STATES.includes(value as ReviewState)
const isWhole = (value: unknown): value is number => typeof value === 'number' && Number.isInteger(value)

export function useReview(
  state: Pick<WorkspaceState, 'review' | 'baseImage' | 'compareImage' | 'slotInfo' | 'layerAdjust'>,
  deps: ReviewDeps,
) {
  const review = state.review
  // The pair the review was asked for, its answer once there.
  let openedFor: string | null = null
  let opening: Promise<void> | null = null
  let inputs: Pick<OpenedReview, 'base' | 'compare'> | null = null
  // The slots were just filled: the saved settings come back with the review.
  let freshPair = false
  // The record as last sent, and the one waiting for the write in flight.
  let lastSaved = ''
  let pending: { key: string; text: string } | null = null
  let writing = false

  // The page of a document the base slot shows, when it shows one.
  const page = () => state.slotInfo.base?.page?.number ?? undefined

  const reviewOf = (region: DifferenceRegion): RegionReview => review.marks[regionKey(region, page())] ?? OPEN_REVIEW

  // Synchronous, as the marks' own: the old pair's review goes with its images.
  watch(
    [() => state.baseImage, () => state.compareImage],
    () => {
      freshPair = true
      openedFor = null
      opening = null
      inputs = null
      review.key = null
      review.saving = true
      review.marks = {}
      review.editing = -1
      lastSaved = ''
    },
    { flush: 'sync' },
  )
  // A new search drops a comment being edited: its row may be gone.
  watch(deps.regions, () => (review.editing = -1))

  function inputRecord(slot: 'base' | 'compare') {
    const info = state.slotInfo[slot]
    const hashed = inputs![slot]
    const p = info?.page
    return {
      name: fileName(info?.name ?? ''),
      width: hashed.width,
      height: hashed.height,
      sha256: hashed.sha256,
      ...(p && p.number !== null ? { page: p.number, pages: p.count } : {}),
    }
  }

  // The record as the host saves it (it adds the format, version and time).
  function recordText(): string | null {
    const regions = deps.regions.value
    if (!inputs || !regions) return null
    const { x, y, scale } = state.layerAdjust
    const p = page()
    return JSON.stringify({
      base: inputRecord('base'),
      compare: inputRecord('compare'),
      settings: {
        tolerance: deps.tolerance.value,
        ignore: deps.ignore.value.map(({ x, y, width, height }) => ({ x, y, width, height })),
        placement: { x, y, scale },
        aligned: state.slotInfo.compare?.name === RESULT_NAME,
      },
      regions: regions.map((r) => {
        const { state: s, comment } = reviewOf(r)
        return {
          x: r.x,
          y: r.y,
          width: r.width,
          height: r.height,
          pixels: r.pixels,
          kind: r.kind,
          state: s,
          comment,
          ...(p === undefined ? {} : { page: p }),
        }
      }),
    })
  }

  // Writes the latest record, one save in flight at a time.
  function save() {
    if (!review.key || !review.saving) return
    const text = recordText()
    if (text === null || text === lastSaved) return
    lastSaved = text
    pending = { key: review.key, text }
    void pump()
  }

  async function pump() {
    if (writing || !pending) return
    const { key, text } = pending
    pending = null
    writing = true
    try {
      await invokeCommand('save_review', { reviewKey: key, review: text })
    } catch (err) {
      const why = failureText(err)
      console.error('save_review failed:', err)
      if (key === review.key) {
        // The next edit tries again, unless the file is one we may not overwrite.
        lastSaved = ''
        if (why === NEWER_TEXT) review.saving = false
        deps.showStatus('复核记录保存失败: ' + why)
      }
    } finally {
      writing = false
    }
    void pump()
  }

  // The saved states and comments of the regions, by their keys.
  function savedMarks(saved: SavedReview | null): Record<string, RegionReview> {
    const marks: Record<string, RegionReview> = {}
    for (const r of saved?.regions ?? []) {
      if (!r || !isState(r.state)) continue
      const comment = typeof r.comment === 'string' ? oneLine(r.comment) : ''
      if (r.state === 'open' && !comment) continue
      marks[regionKey(r, isWhole(r.page) ? r.page : undefined)] = { state: r.state, comment }
    }
    return marks
  }

  // The settings the review was saved with, for a pair just put in the
  // slots; true when they differ from the present ones and the set follows.
  function restore(saved: SavedReview): boolean {
    const s = saved.settings
    if (!s) return false
    const tolerance = isWhole(s.tolerance) && s.tolerance >= 0 && s.tolerance <= 255 ? s.tolerance : deps.tolerance.value
    const ignore = Array.isArray(s.ignore) ? s.ignore : []
    const p = s.placement
    const { layerAdjust } = state
    const moved = !!p && (p.x !== layerAdjust.x || p.y !== layerAdjust.y || p.scale !== layerAdjust.scale)
    const same = (a: IgnoreRect[], b: IgnoreRect[]) =>
      a.length === b.length && a.every((r, i) => ['x', 'y', 'width', 'height'].every((k) => r[k as keyof Rect] === b[i][k as keyof Rect]))
    if (moved) {
      // A new placement drops the set shown; a search with it all follows.
      Object.assign(layerAdjust, { x: p!.x, y: p!.y, scale: p!.scale })
      deps.ignore.value = ignore.map((r) => ({ ...r }))
      deps.tolerance.value = tolerance
      void deps.findDifferences()
      return true
    }
    if (tolerance === deps.tolerance.value && same(ignore, deps.ignore.value)) return false
    deps.restoreSettings({ tolerance, ignore })
    return true
  }

  async function open(pairKey: string) {
    const restoring = freshPair
    freshPair = false
    let answer: OpenedReview
    try {
      answer = await invokeCommand('open_review', { pairKey })
    } catch (err) {
      if (openedFor !== pairKey) return
      openedFor = null
      // The host let the pair go: the next search asks again.
      if (failureText(err) === STALE_PAIR_TEXT) return
      console.error('open_review failed:', err)
      deps.showStatus('复核记录读取失败: ' + failureText(err))
      return
    }
    if (openedFor !== pairKey) return
    inputs = { base: answer.base, compare: answer.compare }
    review.key = answer.reviewKey
    review.saving = !answer.notice?.startsWith(NEWER_TEXT)
    // Edits made while the review was being read win over the saved ones,
    // and are written; what the file holds is not written again as it is.
    const edited = Object.keys(review.marks).length > 0
    review.marks = { ...savedMarks(answer.review), ...review.marks }
    if (answer.notice) deps.showStatus(answer.notice)
    lastSaved = edited ? '' : (recordText() ?? '')
    // The set found with restored settings is saved when it comes.
    if (!(restoring && answer.review && restore(answer.review))) save()
  }

  // Each set shown: a new pair opens its review, the same pair's new set is saved.
  function found(pairKey: string) {
    if (pairKey === openedFor) {
      save()
      return
    }
    openedFor = pairKey
    opening = open(pairKey)
  }

  const regionAt = (index: number) => deps.regions.value?.[index]

  function setReview(index: number, change: (was: RegionReview) => RegionReview) {
    const region = regionAt(index)
    if (!region) return
    const key = regionKey(region, page())
    const next = change(review.marks[key] ?? OPEN_REVIEW)
    if (next.state === 'open' && !next.comment) delete review.marks[key]
    else review.marks[key] = next
    save()
  }

  // C and X on the current region (or a row's buttons on its own).
  function mark(to: Exclude<ReviewState, 'open'>, index = deps.current.value) {
    setReview(index, (was) => ({ ...was, state: marked(was.state, to) }))
  }

  function setComment(index: number, text: string) {
    setReview(index, (was) => ({ ...was, comment: oneLine(text) }))
  }

  // M: the current region's comment in its row, the list shown for it.
  function editComment(index = deps.current.value) {
    if (!regionAt(index)) return
    review.listOpen = true
    review.editing = index
  }

  function endEdit(keep: boolean, text = '') {
    const index = review.editing
    review.editing = -1
    if (keep) setComment(index, text)
  }

  function toggleList() {
    review.listOpen = !review.listOpen
  }

  // A row chosen: the walk goes on from it, as N would have brought it.
  function select(index: number) {
    const region = regionAt(index)
    if (!region) return
    deps.current.value = index
    deps.showRegion(region)
  }

  // The number of regions per state, for the list's heading.
  const stateCounts = computed(() => {
    const counts: Record<ReviewState, number> = { open: 0, checked: 0, fix: 0 }
    for (const r of deps.regions.value ?? []) counts[reviewOf(r).state]++
    return counts
  })

  const canExport = computed(() => !!deps.regions.value && !review.exporting)

  // "导出报告": the host writes the report of the pair shown; the page offers it as a download.
  async function exportReport() {
    if (!canExport.value || !openedFor) return
    const pairKey = openedFor
    review.exporting = true
    try {
      await opening
      const text = recordText()
      if (text === null || openedFor !== pairKey) throw new Error('没有可导出的复核')
      const report = await invokeCommand('export_report', { pairKey, review: text })
      offerDownload(report.html, report.fileName)
      deps.showStatus(EXPORTED_TEXT)
    } catch (err) {
      console.error('export_report failed:', err)
      deps.showStatus(EXPORT_FAILED_PREFIX + failureText(err))
    } finally {
      review.exporting = false
    }
  }

  return {
    reviewOf,
    found,
    mark,
    setComment,
    editComment,
    endEdit,
    toggleList,
    select,
    stateCounts,
    canExport,
    exportReport,
    page,
  }
}
