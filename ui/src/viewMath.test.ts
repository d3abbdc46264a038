import { describe, expect, it } from 'vitest'
import { centredOffset, fitView, MAX_VIEW_SCALE, MIN_VIEW_SCALE, viewTransform, zoomAbout, zoomPercent, type ViewRecord } from './viewMath'

function freshView(): ViewRecord {
  return { x: 0, y: 0, scale: 1, isDragging: false, startX: 0, startY: 0 }
}

const OUT = 1 // positive deltaY: wheel towards the user
const IN = -1

describe('zoomAbout', () => {
  it('one step out then one in leaves 0.99, not 1', () => {
    const view = freshView()
    zoomAbout(view, 0, 0, OUT)
    zoomAbout(view, 0, 0, IN)
    expect(view.scale).toBeCloseTo(0.99, 12)
    expect(view.scale).not.toBe(1)
  })

  it.each([
    { dir: OUT, reachesAt: 22, bound: 0.1 },
    { dir: IN, reachesAt: 32, bound: 20 },
  ])('from 1, step $reachesAt in direction $dir reaches $bound; further steps change nothing', ({ dir, reachesAt, bound }) => {
    const view = freshView()
    for (let i = 1; i < reachesAt; i++) {
      expect(zoomAbout(view, 137, 59, dir)).toBe(true)
      expect(view.scale).not.toBe(bound)
    }
    expect(zoomAbout(view, 137, 59, dir)).toBe(true)
    expect(view.scale).toBe(bound)
    const atBound = { ...view }
    for (let i = 0; i < 5; i++) expect(zoomAbout(view, 411, 3, dir)).toBe(false)
    expect(view).toEqual(atBound)
  })

  it('a vertical delta of 0 zooms in', () => {
    const view = freshView()
    zoomAbout(view, 0, 0, 0)
    expect(view.scale).toBeCloseTo(1.1, 12)
  })

  it('keeps the container point under the pointer in place', () => {
    const view = { ...freshView(), x: -40, y: 25, scale: 2 }
    const [mx, my] = [300, 200]
    const cx = (mx - view.x) / view.scale
    const cy = (my - view.y) / view.scale
    zoomAbout(view, mx, my, OUT)
    expect(view.scale).toBeCloseTo(1.8, 12)
    expect(view.x + view.scale * cx).toBeCloseTo(mx, 9)
    expect(view.y + view.scale * cy).toBeCloseTo(my, 9)
  })
})

describe('centredOffset', () => {
  it.each([
    { vw: 1000, vh: 700, w: 4000, h: 3000, want: { x: -1500, y: -1150 } },
    { vw: 1001, vh: 700, w: 200, h: 101, want: { x: 400.5, y: 299.5 } },
    { vw: 1000, vh: 700, w: 0, h: 0, want: { x: 0, y: 0 } },
  ])('viewport $vw x $vh, image $w x $h', ({ vw, vh, w, h, want }) => {
    expect(centredOffset(vw, vh, w, h)).toEqual(want)
  })
})

describe('viewTransform', () => {
  it('writes the numbers in their shortest form, translate before scale', () => {
    expect(viewTransform({ ...freshView(), x: -1500, y: 400.5, scale: 0.1 })).toBe('translate(-1500px, 400.5px) scale(0.1)')
  })
})

describe('fitView', () => {
  it.each([
    // An A4 page at 300 dpi, taller than wide: the height decides.
    { what: 'a tall page', vw: 1000, vh: 700, w: 2480, h: 3508, scale: 700 / 3508 },
    // A wide panorama: the width decides, centred vertically.
    { what: 'a wide image', vw: 1000, vh: 700, w: 4000, h: 500, scale: 0.25 },
    { what: 'an image of the viewport\'s shape', vw: 800, vh: 600, w: 1600, h: 1200, scale: 0.5 },
    // Small images are enlarged to fill, up to the zoom's upper limit.
    { what: 'a small image', vw: 1000, vh: 700, w: 100, h: 50, scale: 10 },
    { what: 'a tiny image, held at the upper limit', vw: 1000, vh: 700, w: 3, h: 2, scale: MAX_VIEW_SCALE },
    { what: 'exactly at the upper limit', vw: 1000, vh: 700, w: 50, h: 35, scale: MAX_VIEW_SCALE },
    // Nothing at 10 % shows all of a huge strip: the lower limit, centred.
    { what: 'a huge strip, held at the lower limit', vw: 1000, vh: 700, w: 20000, h: 300, scale: MIN_VIEW_SCALE },
    { what: 'exactly at the lower limit', vw: 1000, vh: 700, w: 10000, h: 7000, scale: MIN_VIEW_SCALE },
  ])('$what', ({ vw, vh, w, h, scale }) => {
    const fit = fitView(vw, vh, w, h)!
    expect(fit.scale).toBeCloseTo(scale, 12)
    // centred: equal margins on both sides, in both directions
    expect(fit.x).toBeCloseTo((vw - w * fit.scale) / 2, 9)
    expect(fit.y).toBeCloseTo((vh - h * fit.scale) / 2, 9)
    const shown = { w: w * fit.scale, h: h * fit.scale }
    if (scale > MIN_VIEW_SCALE) {
      // all of it in view, touching the viewport on at least one axis unless held by the limit
      expect(shown.w).toBeLessThanOrEqual(vw + 1e-9)
      expect(shown.h).toBeLessThanOrEqual(vh + 1e-9)
      if (scale < MAX_VIEW_SCALE) expect(Math.max(shown.w / vw, shown.h / vh)).toBeCloseTo(1, 12)
    }
  })

  it('the tall page lies centred across the width', () => {
    const fit = fitView(1000, 700, 2480, 3508)!
    expect(fit.y).toBeCloseTo(0, 9)
    expect(fit.x).toBeCloseTo((1000 - 2480 * (700 / 3508)) / 2, 9)
  })

  it.each([
    { what: 'an empty base slot', vw: 1000, vh: 700, w: 0, h: 0 },
    { what: 'a viewport of no size', vw: 0, vh: 700, w: 100, h: 100 },
  ])('nothing to fit with $what', ({ vw, vh, w, h }) => {
    expect(fitView(vw, vh, w, h)).toBeNull()
  })
})

describe('zoomPercent', () => {
  it.each([
    { scale: 1, text: '100%' },
    { scale: 0.99, text: '99%' },
    { scale: 0.1, text: '10%' },
    { scale: 20, text: '2000%' },
    { scale: 700 / 3508, text: '20%' },
    { scale: 1.1 ** 3, text: '133%' },
  ])('$scale reads $text', ({ scale, text }) => {
    expect(zoomPercent(scale)).toBe(text)
  })
})
