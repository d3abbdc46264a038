// Reduced copies of a layer's image for zoomed-out views, each half the size
// of the one before and each of its pixels the mean of the four it covers,
// so that a frame never resamples the full image and a thin rule turns grey
// instead of falling between samples. They are made one per task after the
// image arrives, so none holds up a frame for long.

// No copy smaller than this on its longer side.
const SMALLEST_SIDE = 256
// The pause between two copies, in ms: other work (a frame, an intake) goes first.
const STEP_PAUSE_MS = 30

type Copy = HTMLCanvasElement
const copiesOf = new WeakMap<object, Copy[]>()
const pending = new WeakSet<object>()

export interface ReducedSource {
  image: CanvasImageSource
  // Image pixels to a pixel of `image`.
  factor: number
}

// The smallest copy still at least as large as what it is drawn into:
// `deviceScale` device pixels to an image pixel, below 1.
export function reducedSource(image: CanvasImageSource, deviceScale: number): ReducedSource {
  const copies = copiesOf.get(image as object)
  let best: ReducedSource = { image, factor: 1 }
  if (!copies) return best
  for (let k = 1; k <= copies.length && 2 ** -k >= deviceScale; k++) best = { image: copies[k - 1], factor: 2 ** k }
  return best
}

// Output rows of a copy made in one task: a 12 MP image's first halving
// takes about a tenth of a second in one go, longer than a frame may wait.
const ROWS_PER_TASK = 256

function blankCopy(width: number, height: number): Copy | null {
  const copy = document.createElement('canvas')
  copy.width = Math.floor(width / 2)
  copy.height = Math.floor(height / 2)
  const ctx = copy.getContext('2d')
  if (!ctx) return null
  // Bilinear at exactly one half samples where four pixels meet: their mean.
  ctx.imageSmoothingEnabled = true
  ctx.imageSmoothingQuality = 'low'
  return copy
}

// Rows [y, y + ROWS_PER_TASK) of `copy`, from `from`, which is twice its size.
function halveRows(from: CanvasImageSource, copy: Copy, y: number) {
  const rows = Math.min(ROWS_PER_TASK, copy.height - y)
  copy.getContext('2d')!.drawImage(from, 0, 2 * y, 2 * copy.width, 2 * rows, 0, y, copy.width, rows)
  return y + rows
}

// Starts making the copies of an image of the given size, unless they are
// made or under way; `done` is called once all are made.
export function prepareReducedCopies(image: CanvasImageSource, width: number, height: number, done: () => void) {
  const key = image as object
  if (copiesOf.has(key) || pending.has(key) || Math.max(width, height) < 2 * SMALLEST_SIDE) return
  const picture = (typeof ImageBitmap !== 'undefined' && image instanceof ImageBitmap) || image instanceof HTMLImageElement
  if (!picture) return
  pending.add(key)
  const copies: Copy[] = []
  let from: CanvasImageSource = image
  let copy = blankCopy(width, height)
  let row = 0
  const step = () => {
    try {
      if (!copy) return pending.delete(key)
      row = halveRows(from, copy, row)
    } catch {
      // A closed picture (its slot let it go) has nothing more to copy.
      return pending.delete(key)
    }
    if (row < copy.height) return setTimeout(step, STEP_PAUSE_MS)
    copies.push(copy)
    copiesOf.set(key, copies)
    if (Math.max(copy.width, copy.height) < 2 * SMALLEST_SIDE) {
      pending.delete(key)
      return done()
    }
    ;[from, copy, row] = [copy, blankCopy(copy.width, copy.height), 0]
    setTimeout(step, STEP_PAUSE_MS)
  }
  setTimeout(step, STEP_PAUSE_MS)
}
