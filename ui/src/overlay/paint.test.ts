import { describe, expect, it } from 'vitest'
import { applyFilters, paintOverlay, sceneBounds, toneTable, type OverlayScene, type PaintContext } from './paint'
import type { Filters } from '../workspace/state'

const chain = (over: Partial<Filters> = {}): Filters => ({ contrast: 100, brightness: 100, invert: false, grayscale: false, ...over })

describe('display filters on pixels', () => {
  it('leaves every value alone at 100 % contrast and brightness', () => {
    expect([...toneTable(100, 100)]).toEqual([...Array(256).keys()])
  })

  // Expected values worked out by hand from the filter functions:
  // contrast c: c·(v − 0.5) + 0.5, brightness b: b·v, each clamped to 0–255;
  // grayscale: 0.2126 R + 0.7152 G + 0.0722 B; invert: 255 − v.
  it.each([
    { what: 'the default chain: white', filters: chain({ contrast: 200, invert: true }), rgb: [255, 255, 255], want: [0, 0, 0] },
    { what: 'the default chain: black', filters: chain({ contrast: 200, invert: true }), rgb: [0, 0, 0], want: [255, 255, 255] },
    { what: 'contrast 200 %, clamped at both ends', filters: chain({ contrast: 200 }), rgb: [32, 160, 240], want: [0, 193, 255] },
    { what: 'contrast 50 %', filters: chain({ contrast: 50 }), rgb: [0, 255, 100], want: [64, 191, 114] },
    { what: 'brightness 300 %, clamped at white', filters: chain({ brightness: 300 }), rgb: [50, 100, 0], want: [150, 255, 0] },
    { what: 'contrast before brightness', filters: chain({ contrast: 200, brightness: 50 }), rgb: [192, 64, 128], want: [128, 1, 65] },
    { what: 'grayscale of red', filters: chain({ grayscale: true }), rgb: [255, 0, 0], want: [54, 54, 54] },
    { what: 'grayscale of green', filters: chain({ grayscale: true }), rgb: [0, 255, 0], want: [182, 182, 182] },
    { what: 'grayscale, then invert', filters: chain({ grayscale: true, invert: true }), rgb: [0, 0, 255], want: [237, 237, 237] },
    { what: 'brightness before grayscale', filters: chain({ grayscale: true, brightness: 200 }), rgb: [100, 100, 200], want: [204, 204, 204] },
  ])('$what', ({ filters, rgb, want }) => {
    const pixels = new Uint8ClampedArray([...rgb, 255])
    applyFilters(pixels, filters)
    expect([...pixels]).toEqual([...want, 255])
  })

  it('keeps alpha, and leaves fully transparent pixels (the bare viewport) alone', () => {
    for (const filters of [chain({ contrast: 200, invert: true }), chain({ grayscale: true, invert: true })]) {
      const pixels = new Uint8ClampedArray([0, 0, 0, 128, 10, 20, 30, 0])
      applyFilters(pixels, filters)
      expect([...pixels]).toEqual([255, 255, 255, 128, 10, 20, 30, 0])
    }
  })
})

// A context that records what is drawn, in order.
function recorder() {
  const calls: string[] = []
  const ctx = {
    fillStyle: '',
    globalAlpha: 1,
    globalCompositeOperation: 'source-over',
    setTransform: (...m: number[]) => calls.push(`transform ${m.join(',')}`),
    transform: (...m: number[]) => calls.push(`layer ${m.join(',')}`),
    clearRect: (...r: number[]) => calls.push(`clear ${r.join(',')}`),
    beginPath: () => {},
    rect: (...r: number[]) => calls.push(`clip to ${r.join(',')}`),
    clip: () => {},
    fillRect: (_x: number, _y: number, w: number, h: number) => calls.push(`fill ${w}x${h} ${ctx.fillStyle}`),
    drawImage: (image: { id: string }) =>
      calls.push(`${image.id} ${ctx.globalCompositeOperation} alpha ${ctx.globalAlpha}`),
    getImageData: (x: number, y: number, w: number, h: number) => {
      calls.push(`read ${x},${y} ${w}x${h}`)
      return { data: new Uint8ClampedArray(w * h * 4) }
    },
    putImageData: (_d: unknown, x: number, y: number) => calls.push(`write ${x},${y}`),
    save: () => calls.push('save'),
    restore: () => {
      calls.push('restore')
      Object.assign(ctx, { globalAlpha: 1, globalCompositeOperation: 'source-over' })
    },
  }
  return { ctx: ctx as unknown as PaintContext, calls }
}

const image = (id: string) => ({ id }) as unknown as CanvasImageSource

function scene(over: Partial<OverlayScene> = {}): OverlayScene {
  return {
    base: image('base'),
    compare: image('compare'),
    compareSize: { width: 100, height: 50 },
    baseSize: { width: 100, height: 50 },
    view: { x: 200, y: 100, scale: 2 },
    layer: { x: 10, y: 0, scale: 50, opacity: 30 },
    mode: 'difference',
    showCompare: true,
    filters: chain({ contrast: 200, invert: true }),
    ...over,
  }
}

describe('painting the overlay', () => {
  it.each([
    { mode: 'difference' as const, show: true, compare: 'compare difference alpha 1' },
    { mode: 'normal' as const, show: true, compare: 'compare source-over alpha 0.3' },
    { mode: 'blink' as const, show: true, compare: 'compare source-over alpha 1' },
    { mode: 'blink' as const, show: false, compare: null },
    { mode: 'difference' as const, show: false, compare: null },
  ])('$mode, compare shown: $show', ({ mode, show, compare }) => {
    const { ctx, calls } = recorder()
    paintOverlay(ctx, scene({ mode, showCompare: show }), 800, 600)
    const drawn = calls.filter((c) => c.startsWith('base') || c.startsWith('compare'))
    expect(drawn).toEqual(compare ? ['base source-over alpha 1', compare] : ['base source-over alpha 1'])
    // The shadow's rings (the widest first), then the white page, then the
    // images; the filters last.
    const fills = calls.filter((c) => c.startsWith('fill'))
    expect(fills).toHaveLength(11)
    expect(fills[0]).toMatch(/^fill 140x90 rgba\(0, 0, 0, 0\.06/)
    expect(fills.at(-1)).toBe('fill 100x50 #fff')
    expect(calls.lastIndexOf('fill 100x50 #fff')).toBeLessThan(calls.indexOf('base source-over alpha 1'))
    expect(calls.at(-2)).toMatch(/^read /)
    expect(calls.at(-1)).toMatch(/^write /)
    if (compare) expect(calls).toContain('layer 0.5,0,0,0.5,10,0')
  })

  it('reads back only the pixels the page, its shadow and the layer cover, at the device ratio', () => {
    // The 100 x 50 page with 20 px of shadow around it, at (200,100) CSS px
    // scaled 2; the layer lies within. Device ratio 2: 4 device pixels to a
    // page pixel.
    expect(sceneBounds(scene(), 2000, 2000, 2)).toEqual({ x0: 320, y0: 120, x1: 880, y1: 480 })
    // A layer placed far right widens the box; the canvas clips it.
    const far = scene({ layer: { x: 1000, y: 0, scale: 100, opacity: 50 } })
    expect(sceneBounds(far, 1200, 600, 1)).toEqual({ x0: 160, y0: 60, x1: 1200, y1: 240 })
    // Nothing on screen: no read-back at all.
    const off = scene({ view: { x: -5000, y: 0, scale: 1 } })
    expect(sceneBounds(off, 800, 600, 1)).toBeNull()
    expect(sceneBounds(scene({ base: null, compare: null, baseSize: { width: 0, height: 0 } }), 800, 600, 1)).toBeNull()
  })

  it('paints a band of rows clipped to them, leaving the rest; the bands read back what the whole does', () => {
    // The box read back whole: the page and its shadow, x 160..440, y 60..240.
    const whole = recorder()
    paintOverlay(whole.ctx, scene(), 800, 600)
    expect(whole.calls).toContain('read 160,60 280x180')
    expect(whole.calls.filter((c) => c.startsWith('clip'))).toEqual([])
    const cases = [
      { rows: { y0: 0, y1: 100 }, read: 'read 160,60 280x40' },
      { rows: { y0: 100, y1: 200 }, read: 'read 160,100 280x100' },
      { rows: { y0: 200, y1: 600 }, read: 'read 160,200 280x40' },
    ]
    for (const { rows, read } of cases) {
      const { ctx, calls } = recorder()
      paintOverlay(ctx, scene(), 800, 600, 1, rows)
      const h = rows.y1 - rows.y0
      expect(calls[1]).toBe(`clear 0,${rows.y0},800,${h}`)
      expect(calls).toContain(`clip to 0,${rows.y0},800,${h}`)
      // Drawn as the whole is, at the same transforms.
      expect(calls.filter((c) => !/^(clear|clip|read|write|save|restore)/.test(c))).toEqual(
        whole.calls.filter((c) => !/^(clear|read|write|save|restore)/.test(c)),
      )
      expect(calls.filter((c) => c.startsWith('read'))).toEqual([read])
    }
    // Rows the scene does not reach are only cleared.
    const { ctx, calls } = recorder()
    paintOverlay(ctx, scene(), 800, 600, 1, { y0: 300, y1: 600 })
    expect(calls).toEqual(['transform 1,0,0,1,0,0', 'clear 0,300,800,300'])
  })

  it('draws a compare image alone when the base slot is empty', () => {
    const { ctx, calls } = recorder()
    paintOverlay(ctx, scene({ base: null, baseSize: { width: 0, height: 0 } }), 800, 600)
    expect(calls.filter((c) => c.startsWith('fill'))).toEqual([])
    expect(calls.filter((c) => c.startsWith('compare'))).toEqual(['compare difference alpha 1'])
    expect(calls).toContain('read 220,100 100x50')
  })
})
