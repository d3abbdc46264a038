import { afterEach, describe, expect, it, vi } from 'vitest'
import { createFlattener } from './flatten'
import { PNG as PNGJS } from 'pngjs'
import { encodePart, encodePng, type EncodedPart } from './pngEncode'
import type { FlattenReply, FlattenRequest } from './flatten.worker'
import { drawOntoWhite, knownOpaque, type DrawingSurface } from './flattenPixels'
import { displayBitmap, imageSource, releaseImage, retainImage, thumbnailSource } from './pngStore'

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

  it('shows the drawn surface to `keep` before giving it back; an opaque image is drawn without the white', () => {
    const { surface, calls } = fakeSurface()
    const seen: number[][] = []
    drawOntoWhite(source, 40, 30, surface, { keep: (s) => seen.push([s.width, s.height]), opaque: true })
    expect(calls).toEqual(['drawImage 0,0,40,30', 'getImageData 0,0,40,30'])
    expect(seen).toEqual([[40, 30]])
  })

  it('split: reads the upper rows and hands them over first, then the rest with the row above it', () => {
    const { surface, calls } = fakeSurface()
    const rest = drawOntoWhite(source, 40, 30, surface, {
      opaque: true,
      split: { rows: 12, upper: (rgba) => calls.push(`upper ${rgba.length / 4 / 40} rows`) },
    })
    expect(calls).toEqual(['drawImage 0,0,40,30', 'getImageData 0,0,40,12', 'upper 12 rows', 'getImageData 0,11,40,19'])
    expect(rest.length).toBe(40 * 19 * 4)
    expect(() => drawOntoWhite(source, 40, 30, surface, { split: { rows: 30, upper: () => {} } })).toThrow()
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

describe('knownOpaque', () => {
  const chunk = (type: string, body: number[] = []) => {
    const length = [24, 16, 8, 0].map((s) => (body.length >>> s) & 255)
    return [...length, ...[...type].map((c) => c.charCodeAt(0)), ...body, 0, 0, 0, 0] // the CRC is not read
  }
  const png = (colour: number, ...chunks: number[][]) => {
    const ihdr = chunk('IHDR', [0, 0, 0, 9, 0, 0, 0, 4, 8, colour, 0, 0, 0])
    return new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, ...ihdr, ...chunks.flat()])
  }
  const IDAT = chunk('IDAT', [1, 2, 3])

  it.each([
    { what: 'a JPEG', head: new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 16]), opaque: true },
    { what: 'an RGB PNG', head: png(2, chunk('gAMA', [0, 0, 177, 143]), IDAT), opaque: true },
    { what: 'a grey PNG', head: png(0, IDAT), opaque: true },
    { what: 'a palette PNG', head: png(3, chunk('PLTE', [0, 0, 0]), IDAT), opaque: true },
    { what: 'a palette PNG with tRNS', head: png(3, chunk('PLTE', [0, 0, 0]), chunk('tRNS', [0]), IDAT), opaque: false },
    { what: 'an RGB PNG with tRNS', head: png(2, chunk('tRNS', [0, 0, 0, 0, 0, 0]), IDAT), opaque: false },
    { what: 'an RGBA PNG', head: png(6, IDAT), opaque: false },
    { what: 'a grey PNG with alpha', head: png(4, IDAT), opaque: false },
    { what: 'a PNG cut short before its pixel data', head: png(2, chunk('tEXt', [65, 0, 66])).slice(0, 50), opaque: false },
    { what: 'a chunk length running past the head', head: png(2, [0, 0, 255, 255, 116, 69, 88, 116]), opaque: false },
    { what: 'a GIF', head: new TextEncoder().encode('GIF89a\x05\x00\x03\x00'), opaque: false },
    { what: 'nothing', head: new Uint8Array(0), opaque: false },
  ])('$what: $opaque', ({ head, opaque }) => {
    expect(knownOpaque(head)).toBe(opaque)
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
    // Getting ready is the same for every worker here.
    queueMicrotask(() => (req.warm ? this.reply({ id: req.id, warmed: true }) : this.answer(req, this)))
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
// A worker's PNG, made there as a Blob.
const pngBlob = () => new Blob([new Uint8Array(PNG)], { type: 'image/png' })

describe('flattenImage through the worker', () => {
  afterEach(() => vi.restoreAllMocks())

  it('holds the worker\'s PNG as a Blob behind an object URL, decoded before it is handed out', async () => {
    const decoded: string[] = []
    const workers: FakeWorker[] = []
    const flattener = createFlattener(
      () => {
        const w = new FakeWorker((req, self) => self.reply({ id: req.id, png: pngBlob(), width: 7, height: 5 }))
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
    // the worker and the one made ready beside it are let go once the intake
    // ends, and the next intake starts fresh ones
    expect(workers.map((w) => w.terminated)).toEqual([true, true])
    await flattener.flattenImage(new Blob(['y']))
    expect(workers).toHaveLength(4)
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
          } else self.reply({ id: req.id, png: pngBlob(), width: 1, height: 1 })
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
      () => new FakeWorker((req, w) => w.reply({ id: req.id, png: pngBlob(), width: 2, height: 2 })) as unknown as Worker,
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

describe('the pictures the page shows', () => {
  afterEach(() => vi.restoreAllMocks())

  const bitmap = () => ({ width: 7, height: 5, close: vi.fn() }) as unknown as ImageBitmap
  const thumbnail = new Blob(['t'], { type: 'image/png' })

  it('an intake with the worker\'s picture needs no decoding; the picture goes with the last holder', async () => {
    const picture = bitmap()
    const decode = vi.fn(async () => {})
    const flattener = createFlattener(
      () =>
        new FakeWorker((req, w) =>
          w.reply({ id: req.id, png: pngBlob(), width: 7, height: 5, picture: { bitmap: picture, thumbnail } }),
        ) as unknown as Worker,
      decode,
    )
    const flat = await flattener.flattenImage(new Blob(['x']))
    expect(decode).not.toHaveBeenCalled()
    expect(displayBitmap(flat.url)).toBe(picture)
    const small = thumbnailSource(flat.url)
    expect(small).toMatch(/^blob:/)
    expect(small).not.toBe(flat.url)
    const revoke = vi.spyOn(URL, 'revokeObjectURL')
    retainImage(flat.url) // the undo of an alignment holds it too
    releaseImage(flat.url)
    expect(picture.close).not.toHaveBeenCalled()
    releaseImage(flat.url)
    expect(picture.close).toHaveBeenCalledOnce()
    expect(revoke.mock.calls.map((c) => c[0]).sort()).toEqual([flat.url, small].sort())
    expect(displayBitmap(flat.url)).toBeNull()
    expect(thumbnailSource(flat.url)).toBe(flat.url)
  })

  it('a PNG is decoded into a picture on request; a failure says why', async () => {
    const picture = bitmap()
    const requests: FlattenRequest[] = []
    const flattener = createFlattener(
      () =>
        new FakeWorker((req, w) => {
          requests.push(req)
          if (requests.length === 1) w.reply({ id: req.id, png: req.file as Blob, width: 7, height: 5, picture: { bitmap: picture, thumbnail } })
          else w.reply({ id: req.id, error: 'The source image could not be decoded.' })
        }) as unknown as Worker,
      async () => {},
    )
    const png = new Blob(['png'])
    await expect(flattener.pictureOf(png)).resolves.toEqual({ png, picture: { bitmap: picture, thumbnail } })
    expect(requests[0].pictureOnly).toBe(true)
    await expect(flattener.pictureOf(new Blob(['bad']))).rejects.toThrow('The source image could not be decoded.')
  })
})

describe('overlapping intakes', () => {
  it('run in two workers at most, each gets its own answer, and the workers are let go when all have ended', async () => {
    const workers: FakeWorker[] = []
    const requests: [FakeWorker, FlattenRequest][] = []
    const flattener = createFlattener(
      () => {
        const w: FakeWorker = new FakeWorker((req) => requests.push([w, req]))
        workers.push(w)
        return w as unknown as Worker
      },
      async () => {},
    )
    const intakes = ['a', 'b', 'c'].map((name) => flattener.flattenImage(new Blob([name])))
    await new Promise((r) => setTimeout(r, 0))
    expect(workers).toHaveLength(2)
    expect(requests.map(([w]) => workers.indexOf(w))).toEqual([0, 1, 0])
    // answered out of order
    const answer = ([w, req]: [FakeWorker, FlattenRequest], width: number) =>
      w.reply({ id: req.id, png: pngBlob(), width, height: 1 })
    answer(requests[2], 3)
    answer(requests[1], 2)
    await new Promise((r) => setTimeout(r, 0))
    // an idle worker is kept while an intake is still under way
    expect(workers.map((w) => w.terminated)).toEqual([false, false])
    answer(requests[0], 1)
    expect((await Promise.all(intakes)).map((f) => f.width)).toEqual([1, 2, 3])
    expect(workers.map((w) => w.terminated)).toEqual([true, true])
  })
})

describe('a large image split between the two workers', () => {
  const W = 9
  const H = 6
  const FROM = 3
  const rgba = new Uint8ClampedArray(W * H * 4).map((_, i) => (i % 4 === 3 ? 255 : (i * 89) & 255))
  const bitmap = () => ({ width: W, height: H, close: vi.fn() }) as unknown as ImageBitmap
  const thumbnail = new Blob(['t'], { type: 'image/png' })
  const asReply = (part: EncodedPart) => ({ idat: new Blob(part.idat as BlobPart[]), adler: part.adler, length: part.length })

  // The first worker decodes and hands off the upper rows; the second encodes them.
  function splitting(opts: { upperFails?: boolean; restFails?: boolean } = {}) {
    const requests: FlattenRequest[] = []
    const picture = bitmap()
    const flattener = createFlattener(
      () =>
        new FakeWorker((req, w) => {
          requests.push(req)
          if (req.part) {
            const { rgba: upper, width, height } = req.part
            if (opts.upperFails) return w.reply({ id: req.id, error: 'out of memory in the second worker' })
            return w.reply({ id: req.id, part: asReply(encodePart({ rgba: upper, width, height, from: 0, first: true, last: false })) })
          }
          w.reply({ id: req.id, handOff: { rgba: rgba.slice(0, FROM * W * 4), width: W, height: FROM } })
          if (opts.restFails) return w.reply({ id: req.id, error: 'The source image could not be decoded.' })
          const rest = asReply(encodePart({ rgba, width: W, height: H, from: FROM, first: false, last: true }))
          w.reply({ id: req.id, rest, from: FROM, width: W, height: H, picture: { bitmap: picture, thumbnail } })
        }) as unknown as Worker,
      async () => {},
    )
    return { flattener, requests, picture }
  }

  it('joins the two parts into one PNG that decodes to exactly the pixels', async () => {
    const { flattener, requests, picture } = splitting()
    const flat = await flattener.flattenImage(new Blob(['photo']))
    expect(flat).toMatchObject({ width: W, height: H })
    expect(requests.map((r) => (r.part ? 'part' : r.split ? 'split' : 'other'))).toEqual(['split', 'part'])
    const held = imageSource(flat.url) as Blob
    expect(held.type).toBe('image/png')
    const decoded = PNGJS.sync.read(Buffer.from(await held.arrayBuffer()))
    expect(Buffer.from(decoded.data).equals(Buffer.from(rgba))).toBe(true)
    expect(displayBitmap(flat.url)).toBe(picture)
    releaseImage(flat.url)
  })

  it.each([
    { name: 'the second worker fails', opts: { upperFails: true }, message: 'out of memory in the second worker' },
    { name: 'the first worker fails after handing off', opts: { restFails: true }, message: 'The source image could not be decoded.' },
  ])('$name: the intake fails with its reason and the picture is let go', async ({ opts, message }) => {
    const { flattener, picture } = splitting(opts)
    await expect(flattener.flattenImage(new Blob(['photo']))).rejects.toThrow(message)
    // Only a first worker that finished sent a picture.
    expect(picture.close).toHaveBeenCalledTimes(opts.upperFails ? 1 : 0)
  })
})

describe('an 8-bit RGB PNG', () => {
  afterEach(() => vi.restoreAllMocks())

  const png = encodePng(new Uint8Array(4 * 3 * 4).fill(200), 4, 3) as Uint8Array<ArrayBuffer>
  const bitmap = (width = 4, height = 3) => ({ width, height, close: vi.fn() }) as unknown as ImageBitmap
  const thumbnail = new Blob(['t'])

  // Workers as they answer a PNG that may be held as it came: the first reads
  // it, hands a copy of its bytes off to be checked and answers with its
  // picture; the check answers with `verdict`; a flattening (the long way)
  // with a PNG of its own.
  function flattenerAnswering(verdict: { width: number; height: number } | null, picture: ImageBitmap) {
    const requests: FlattenRequest[] = []
    const workers: FakeWorker[] = []
    const flattener = createFlattener(
      () => {
        const w = new FakeWorker(async (req, self) => {
          requests.push(req)
          if (req.check) return self.reply({ id: req.id, size: verdict })
          if (req.mayKeep) {
            const bytes = new Uint8Array(await (req.file as Blob).arrayBuffer())
            self.reply({ id: req.id, checkOff: bytes.slice() })
            // the worker makes the bytes it read into the Blob to hold
            return self.reply({ id: req.id, asItCame: true, png: new Blob([bytes]), width: 4, height: 3, picture: { bitmap: picture, thumbnail } })
          }
          self.reply({ id: req.id, png: pngBlob(), width: 4, height: 3 })
        })
        workers.push(w)
        return w as unknown as Worker
      },
      async () => {},
    )
    return { flattener, requests, workers }
  }

  const kind = (r: FlattenRequest) => (r.check ? 'check' : r.mayKeep ? 'read' : 'flatten')

  it('that checks out is held as it came, checked in the other worker while it is decoded', async () => {
    const picture = bitmap()
    const { flattener, requests, workers } = flattenerAnswering({ width: 4, height: 3 }, picture)
    const flat = await flattener.flattenImage(new Blob([png]))
    expect(requests.map(kind)).toEqual(['read', 'check'])
    expect(workers).toHaveLength(2)
    expect(Array.from(new Uint8Array(await (imageSource(flat.url) as Blob).arrayBuffer()))).toEqual(Array.from(png))
    expect(flat).toMatchObject({ width: 4, height: 3 })
    expect(displayBitmap(flat.url)).toBe(picture)
    releaseImage(flat.url)
  })

  it.each([
    { what: 'that fails its check', verdict: null, picture: bitmap() },
    { what: 'whose picture has another size', verdict: { width: 4, height: 3 }, picture: bitmap(3, 4) },
  ])('$what is flattened after all, and the picture made for it let go', async ({ verdict, picture }) => {
    const { flattener, requests } = flattenerAnswering(verdict, picture)
    const flat = await flattener.flattenImage(new Blob([png]))
    expect(requests.map(kind)).toEqual(['read', 'check', 'flatten'])
    expect(picture.close).toHaveBeenCalledOnce()
    // flattened from the very bytes read at first, not from the file again
    expect(Array.from(new Uint8Array(await (requests[2].file as Blob).arrayBuffer()))).toEqual(Array.from(png))
    expect(Array.from(new Uint8Array(await (imageSource(flat.url) as Blob).arrayBuffer()))).toEqual(PNG)
  })
})
