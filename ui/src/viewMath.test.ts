import { describe, expect, it } from 'vitest'
import { centredOffset, viewTransform, zoomAbout, type ViewRecord } from './viewMath'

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
