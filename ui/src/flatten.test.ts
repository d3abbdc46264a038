import { afterEach, describe, expect, it, vi } from 'vitest'
import { createFlattener } from './flatten'
import type { FlattenReply, FlattenRequest } from './flatten.worker'
import { drawOntoWhite, type DrawingSurface } from './flattenPixels'
import { imageSource } from './pngStore'

// A stand-in for the engine's drawing surface that records what is drawn
// and can imitate the ways a surface that is too large fails.
function fakeSurface(opts: { maxSide?: number; noContext?: boolean } = {}) {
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
        : ({
            set fillStyle(v: string) {
              calls.push(`fillStyle ${v}`)
            },
            fillRect: (...a: number[]) => calls.push(`fillRect ${a.join(',')}`),
            drawImage: (_src: unknown, ...a: number[]) => calls.push(`drawImage ${a.join(',')}`),
            getImageData: (...a: number[]) => {
              calls.push(`getImageData ${a.join(',')}`)
              return { data: new Uint8ClampedArray(a[2] * a[3] * 4) }
            },
          } as unknown as OffscreenCanvasRenderingContext2D),
  }
  return { surface, calls, size: () => [w, h] }
}

const source = {} as CanvasImageSource

describe('drawOntoWhite', () => {
  it('fills the whole surface white, draws the image at its own size at the origin, reads the pixels once', () => {
    const { surface, calls, size } = fakeSurface()
    const rgba = drawOntoWhite(source, 40, 30, surface)
    expect(rgba.length).toBe(40 * 30 * 4)
    expect(calls).toEqual(['fillStyle #FFFFFF', 'fillRect 0,0,40,30', 'drawImage 0,0,40,30', 'getImageData 0,0,40,30'])
    // the surface's pixels are given back afterwards
    expect(size()).toEqual([0, 0])
  })

  it.each([
    { name: 'no context for the size', opts: { noContext: true } },
    { name: 'a surface that refuses the size', opts: { maxSide: 1000 } },
  ])('fails on $name instead of yielding a blank image', ({ opts }) => {
    const { surface } = fakeSurface(opts)
    expect(() => drawOntoWhite(source, 4000, 3000, surface)).toThrow(/drawing surface is not available/)
  })

  it('fails for an image without a pixel size', () => {
    const { surface, calls } = fakeSurface()
    expect(() => drawOntoWhite(source, 0, 0, surface)).toThrow()
    expect(calls).toEqual([])
  })
})

// A worker stand-in that answers each request as `answer` says.
class FakeWorker {
  onmessage: ((e: MessageEvent<FlattenReply>) => void) | null = null
  onerror: ((e: ErrorEvent) => void) | null = null
  onmessageerror: (() => void) | null = null
  terminated = false
  constructor(private answer: (req: FlattenRequest, w: FakeWorker) => void) {}
  postMessage(req: FlattenRequest) {
    queueMicrotask(() => this.answer(req, this))
  }
  reply(data: FlattenReply) {
    this.onmessage?.({ data } as MessageEvent<FlattenReply>)
  }
  crash(message: string) {
    this.onerror?.({ message, preventDefault() {} } as ErrorEvent)
  }
  terminate() {
    this.terminated = true
  }
}

const PNG = [137, 80, 78, 71, 13, 10, 26, 10]

describe('flattenImage through the worker', () => {
  afterEach(() => vi.restoreAllMocks())

  it('holds the worker\'s PNG as a Blob behind an object URL, decoded before it is handed out', async () => {
    const decoded: string[] = []
    const workers: FakeWorker[] = []
    const flattener = createFlattener(
      () => {
        const w = new FakeWorker((req, self) => self.reply({ id: req.id, png: new Uint8Array(PNG), width: 7, height: 5 }))
        workers.push(w)
        return w as unknown as Worker
      },
      async (url) => {
        decoded.push(url)
      },
    )
    const flat = await flattener.flattenImage(new Blob(['x']))
    expect(flat).toMatchObject({ width: 7, height: 5 })
    expect(flat.url).toMatch(/^blob:/)
    expect(decoded).toEqual([flat.url])
    const held = imageSource(flat.url) as Blob
    expect(held.type).toBe('image/png')
    expect(Array.from(new Uint8Array(await held.arrayBuffer()))).toEqual(PNG)
    // an idle worker is let go, and the next intake starts a fresh one
    expect(workers.map((w) => w.terminated)).toEqual([true])
    await flattener.flattenImage(new Blob(['y']))
    expect(workers).toHaveLength(2)
  })

  it.each([
    {
      name: 'a decoding failure reported by the worker',
      act: (req: FlattenRequest, w: FakeWorker) => w.reply({ id: req.id, error: 'The source image could not be decoded.' }),
      message: 'The source image could not be decoded.',
    },
    {
      name: 'a worker that dies',
      act: (_req: FlattenRequest, w: FakeWorker) => w.crash('out of memory'),
      message: 'the image worker failed: out of memory',
    },
  ])('$name rejects the intake, and the next intake still works', async ({ act, message }) => {
    let first = true
    const workers: FakeWorker[] = []
    const flattener = createFlattener(
      () => {
        const w = new FakeWorker((req, self) => {
          if (first) {
            first = false
            act(req, self)
          } else self.reply({ id: req.id, png: new Uint8Array(PNG), width: 1, height: 1 })
        })
        workers.push(w)
        return w as unknown as Worker
      },
      async () => {},
    )
    await expect(flattener.flattenImage(new Blob(['bad']))).rejects.toThrow(message)
    await expect(flattener.flattenImage(new Blob(['good']))).resolves.toMatchObject({ width: 1, height: 1 })
  })

  it('a PNG that cannot be decoded for display is not handed out and its URL is freed', async () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL')
    const flattener = createFlattener(
      () => new FakeWorker((req, w) => w.reply({ id: req.id, png: new Uint8Array(PNG), width: 2, height: 2 })) as unknown as Worker,
      async () => {
        throw new Error('decode failed')
      },
    )
    await expect(flattener.flattenImage(new Blob(['x']))).rejects.toThrow('decode failed')
    expect(revoke).toHaveBeenCalledTimes(1)
    const url = revoke.mock.calls[0][0]
    expect(imageSource(url)).toBe(url) // no longer held
  })
})

describe('overlapping intakes', () => {
  it('share one worker, each gets its own answer, and the worker is let go after the last', async () => {
    const workers: FakeWorker[] = []
    const requests: FlattenRequest[] = []
    const flattener = createFlattener(
      () => {
        const w = new FakeWorker((req) => requests.push(req))
        workers.push(w)
        return w as unknown as Worker
      },
      async () => {},
    )
    const first = flattener.flattenImage(new Blob(['a']))
    const second = flattener.flattenImage(new Blob(['b']))
    await new Promise((r) => setTimeout(r, 0))
    expect(workers).toHaveLength(1)
    // answered in the other order
    workers[0].reply({ id: requests[1].id, png: new Uint8Array(PNG), width: 2, height: 2 })
    expect(workers[0].terminated).toBe(false)
    workers[0].reply({ id: requests[0].id, png: new Uint8Array(PNG), width: 1, height: 1 })
    expect(workers[0].terminated).toBe(true)
    await expect(first).resolves.toMatchObject({ width: 1 })
    await expect(second).resolves.toMatchObject({ width: 2 })
  })
})
