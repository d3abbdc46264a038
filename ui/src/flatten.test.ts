import { describe, expect, it } from 'vitest'
import { encodeOntoWhite, type DrawingSurface } from './flatten'

// A stand-in for the engine's drawing surface that records what is drawn
// and can imitate the ways a surface that is too large fails.
function fakeSurface(opts: { maxSide?: number; noContext?: boolean; blob?: Blob | null } = {}) {
  const calls: string[] = []
  let w = 300
  let h = 150
  const surface: DrawingSurface = {
    get width() {
      return w
    },
    set width(v) {
      w = opts.maxSide !== undefined && v > opts.maxSide ? 0 : v
    },
    get height() {
      return h
    },
    set height(v) {
      h = opts.maxSide !== undefined && v > opts.maxSide ? 0 : v
    },
    getContext: () =>
      opts.noContext
        ? null
        : {
            set fillStyle(v: string) {
              calls.push(`fillStyle ${v}`)
            },
            fillRect: (...a: number[]) => calls.push(`fillRect ${a.join(',')}`),
            drawImage: (_src: unknown, ...a: number[]) => calls.push(`drawImage ${a.join(',')}`),
          } as unknown as CanvasRenderingContext2D,
    toBlob: (cb) => cb(opts.blob === undefined ? new Blob([new Uint8Array([137, 80])], { type: 'image/png' }) : opts.blob),
  }
  return { surface, calls, size: () => [w, h] }
}

const source = {} as CanvasImageSource

describe('encodeOntoWhite', () => {
  it('fills the whole surface white, then draws the image at its own size at the origin', async () => {
    const { surface, calls, size } = fakeSurface()
    const blob = await encodeOntoWhite(source, 40, 30, () => surface)
    expect(blob.type).toBe('image/png')
    expect(calls).toEqual(['fillStyle #FFFFFF', 'fillRect 0,0,40,30', 'drawImage 0,0,40,30'])
    // the pixel buffer is given back afterwards
    expect(size()).toEqual([0, 0])
  })

  it.each([
    { name: 'no context for the size', opts: { noContext: true } },
    { name: 'an empty export', opts: { blob: null } },
    { name: 'a zero-byte export', opts: { blob: new Blob([]) } },
    { name: 'a surface that refuses the size', opts: { maxSide: 1000 } },
  ])('fails on $name instead of yielding a blank image', async ({ opts }) => {
    const { surface } = fakeSurface(opts)
    await expect(encodeOntoWhite(source, 4000, 3000, () => surface)).rejects.toThrow()
  })

  it('fails for an image without a pixel size', async () => {
    const { surface, calls } = fakeSurface()
    await expect(encodeOntoWhite(source, 0, 0, () => surface)).rejects.toThrow()
    expect(calls).toEqual([])
  })
})
