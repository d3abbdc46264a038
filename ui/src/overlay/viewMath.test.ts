import { describe, expect, it } from 'vitest'
import {
  baseRectBetween,
  centredOffset,
  fitView,
  DEFAULT_DPI,
  focusView,
  JUMP_MAX_SCALE,
  JUMP_MIN_SHOWN,
  lineOfText,
  MAX_VIEW_SCALE,
  MIN_VIEW_SCALE,
  viewTransform,
  zoomAbout,
  zoomPercent,
  type ViewRecord,
} from './viewMath'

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

describe('focusView', () => {
  // Where the region lands in a 900 x 600 viewport: its centre and its size on screen.
  const VW = 900
  const VH = 600
  function landing(region: { x: number; y: number; width: number; height: number }, dpi?: number) {
    const v = focusView(region, VW, VH, dpi)
    return {
      scale: v.scale,
      centre: [v.x + v.scale * (region.x + region.width / 2), v.y + v.scale * (region.y + region.height / 2)],
      size: [v.scale * region.width, v.scale * region.height],
    }
  }

  // A line of text at 300 dpi is 60 px, so the view holds the region plus
  // 120 px each way; at 150 dpi, plus 60.
  it.each([
    { what: 'a wide line: its width and the margins fill the viewport', region: { x: 100, y: 2000, width: 600, height: 20 }, scale: 900 / 720 },
    { what: 'a tall column: its height decides', region: { x: 3000, y: 40, width: 10, height: 400 }, scale: 600 / 520 },
    { what: 'a word: the context would allow more, held at 400 %', region: { x: 50, y: 50, width: 100, height: 30 }, scale: JUMP_MAX_SCALE },
    { what: 'a block between', region: { x: 0, y: 0, width: 300, height: 200 }, scale: 600 / 320 },
    { what: 'a full stop needs more than 400 % to be seen', region: { x: 7, y: 9, width: 4, height: 4 }, scale: JUMP_MIN_SHOWN / 4 },
    { what: 'one pixel: held at the upper limit', region: { x: 5, y: 7, width: 1, height: 1 }, scale: MAX_VIEW_SCALE },
    { what: 'huge: held at the lower limit', region: { x: 0, y: 0, width: 30000, height: 100 }, scale: MIN_VIEW_SCALE },
    { what: 'at 150 dpi the line is half as tall', region: { x: 9, y: 9, width: 200, height: 100 }, dpi: 150, scale: 900 / 260 },
  ])('$what', ({ region, dpi, scale }) => {
    const got = landing(region, dpi)
    expect(got.scale).toBeCloseTo(scale, 12)
    expect(got.centre[0]).toBeCloseTo(VW / 2, 9)
    expect(got.centre[1]).toBeCloseTo(VH / 2, 9)
    expect(got.size[0]).toBeCloseTo(scale * region.width, 9)
  })

  it('the region and a line of text on every side stay in view, up to 400 %', () => {
    for (const [width, height] of [[40, 12], [600, 20], [10, 400], [900, 700]]) {
      const v = focusView({ x: 200, y: 300, width, height }, VW, VH)
      const margin = lineOfText(DEFAULT_DPI) * v.scale
      expect(v.scale).toBeLessThanOrEqual(JUMP_MAX_SCALE)
      expect(v.x + v.scale * 200 - margin).toBeGreaterThanOrEqual(-1e-9)
      expect(v.y + v.scale * 300 - margin).toBeGreaterThanOrEqual(-1e-9)
      expect(v.x + v.scale * (200 + width) + margin).toBeLessThanOrEqual(VW + 1e-9)
      expect(v.y + v.scale * (300 + height) + margin).toBeLessThanOrEqual(VH + 1e-9)
    }
  })

  it('a region far from the origin is centred too', () => {
    const v = focusView({ x: 11000, y: 7000, width: 90, height: 60 }, 1000, 700)
    expect(v.scale).toBeCloseTo(700 / 180, 12)
    expect(v.x + v.scale * 11045).toBeCloseTo(500, 9)
    expect(v.y + v.scale * 7030).toBeCloseTo(350, 9)
  })

  it('a viewport of no size still gives numbers', () => {
    const v = focusView({ x: 10, y: 10, width: 40, height: 40 }, 0, 0)
    expect(v).toEqual({ x: -18, y: -18, scale: 0.6 })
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

describe('baseRectBetween', () => {
  const SIZE = { width: 800, height: 600 }
  it.each([
    { what: 'at scale 1', view: { x: 0, y: 0, scale: 1 }, a: { x: 10, y: 20 }, b: { x: 60, y: 45 }, want: { x: 10, y: 20, width: 50, height: 25 } },
    { what: 'dragged up and left', view: { x: 0, y: 0, scale: 1 }, a: { x: 60, y: 45 }, b: { x: 10, y: 20 }, want: { x: 10, y: 20, width: 50, height: 25 } },
    { what: 'panned and zoomed out', view: { x: 100, y: -40, scale: 0.25 }, a: { x: 110, y: 10 }, b: { x: 150, y: 35 }, want: { x: 40, y: 200, width: 160, height: 100 } },
    { what: 'zoomed in, every pixel touched', view: { x: -30, y: -30, scale: 4 }, a: { x: 1, y: 3 }, b: { x: 10, y: 11 }, want: { x: 7, y: 8, width: 3, height: 3 } },
    { what: 'past the edges', view: { x: 50, y: 50, scale: 1 }, a: { x: 0, y: 0 }, b: { x: 900, y: 900 }, want: { x: 0, y: 0, width: 800, height: 600 } },
    { what: 'over the right edge only', view: { x: 0, y: 0, scale: 2 }, a: { x: 1500, y: 100 }, b: { x: 1700, y: 200 }, want: { x: 750, y: 50, width: 50, height: 50 } },
    { what: 'beside the image', view: { x: 0, y: 0, scale: 1 }, a: { x: 810, y: 10 }, b: { x: 900, y: 90 }, want: null },
    { what: 'above the image', view: { x: 0, y: 100, scale: 1 }, a: { x: 10, y: 10 }, b: { x: 90, y: 90 }, want: null },
    { what: 'of no width', view: { x: 0, y: 0, scale: 1 }, a: { x: 10, y: 10 }, b: { x: 10, y: 90 }, want: null },
  ])('$what', ({ view, a, b, want }) => {
    expect(baseRectBetween(a, b, view, SIZE)).toEqual(want)
  })
})
