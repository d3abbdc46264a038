import { afterEach, describe, expect, it, vi } from 'vitest'
import { PNG as PNGJS } from 'pngjs'
import { createFlattener } from './flatten'
import type { FlattenReply, FlattenRequest } from './messages'
import { encodePart, encodePng, type EncodedPart } from '../png/encode'
import { displayBitmap, imageSource, releaseImage, retainImage, thumbnailSource } from '../png/store'

// A worker stand-in that answers each request as `answer` says.
class FakeWorker {
  onmessage: ((e: MessageEvent<FlattenReply>) => void) | null = null
  onerror: ((e: ErrorEvent) => void) | null = null
  onmessageerror: (() => void) | null = null
  terminated = false
  constructor(private answer: (req: FlattenRequest, w: FakeWorker) => void) {}
  postMessage(req: FlattenRequest) {
    // Getting ready is the same for every worker here.
    queueMicrotask(() => (req.kind === 'warm' ? this.reply({ id: req.id, kind: 'warmed' }) : this.answer(req, this)))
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
        const w = new FakeWorker((req, self) => self.reply({ id: req.id, kind: 'flat', png: pngBlob(), width: 7, height: 5 }))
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
      act: (req: FlattenRequest, w: FakeWorker) => w.reply({ id: req.id, kind: 'error', error: 'The source image could not be decoded.' }),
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
          } else self.reply({ id: req.id, kind: 'flat', png: pngBlob(), width: 1, height: 1 })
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
      () => new FakeWorker((req, w) => w.reply({ id: req.id, kind: 'flat', png: pngBlob(), width: 2, height: 2 })) as unknown as Worker,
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
          w.reply({ id: req.id, kind: 'flat', png: pngBlob(), width: 7, height: 5, picture: { bitmap: picture, thumbnail } }),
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
          if (req.kind !== 'picture') throw new Error(`a ${req.kind} request`)
          if (requests.length === 1) w.reply({ id: req.id, kind: 'picture', png: req.png as Blob, width: 7, height: 5, picture: { bitmap: picture, thumbnail } })
          else w.reply({ id: req.id, kind: 'error', error: 'The source image could not be decoded.' })
        }) as unknown as Worker,
      async () => {},
    )
    const png = new Blob(['png'])
    await expect(flattener.pictureOf(png)).resolves.toEqual({ png, picture: { bitmap: picture, thumbnail } })
    expect(requests[0].kind).toBe('picture')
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
      w.reply({ id: req.id, kind: 'flat', png: pngBlob(), width, height: 1 })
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
          if (req.kind === 'part') {
            const { rgba: upper, width, height } = req.rows
            if (opts.upperFails) return w.reply({ id: req.id, kind: 'error', error: 'out of memory in the second worker' })
            return w.reply({ id: req.id, kind: 'part', part: asReply(encodePart({ rgba: upper, width, height, from: 0, first: true, last: false })) })
          }
          w.reply({ id: req.id, kind: 'handOff', rows: { rgba: rgba.slice(0, FROM * W * 4), width: W, height: FROM } })
          if (opts.restFails) return w.reply({ id: req.id, kind: 'error', error: 'The source image could not be decoded.' })
          const rest = asReply(encodePart({ rgba, width: W, height: H, from: FROM, first: false, last: true }))
          w.reply({ id: req.id, kind: 'rest', rest, from: FROM, width: W, height: H, picture: { bitmap: picture, thumbnail } })
        }) as unknown as Worker,
      async () => {},
    )
    return { flattener, requests, picture }
  }

  it('joins the two parts into one PNG that decodes to exactly the pixels', async () => {
    const { flattener, requests, picture } = splitting()
    const flat = await flattener.flattenImage(new Blob(['photo']))
    expect(flat).toMatchObject({ width: W, height: H })
    expect(requests.map((r) => (r.kind === 'part' ? 'part' : r.kind === 'flatten' && r.split ? 'split' : 'other'))).toEqual(['split', 'part'])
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
          if (req.kind === 'check') return self.reply({ id: req.id, kind: 'size', size: verdict })
          if (req.kind === 'flatten' && req.mayKeep) {
            const bytes = new Uint8Array(await (req.file as Blob).arrayBuffer())
            self.reply({ id: req.id, kind: 'checkOff', png: bytes.slice() })
            // the worker makes the bytes it read into the Blob to hold
            return self.reply({ id: req.id, kind: 'asItCame', png: new Blob([bytes]), width: 4, height: 3, picture: { bitmap: picture, thumbnail } })
          }
          self.reply({ id: req.id, kind: 'flat', png: pngBlob(), width: 4, height: 3 })
        })
        workers.push(w)
        return w as unknown as Worker
      },
      async () => {},
    )
    return { flattener, requests, workers }
  }

  const kind = (r: FlattenRequest) => (r.kind === 'check' ? 'check' : r.kind === 'flatten' && r.mayKeep ? 'read' : 'flatten')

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
    expect(Array.from(new Uint8Array(await ((requests[2] as Extract<FlattenRequest, { kind: 'flatten' }>).file as Blob).arrayBuffer()))).toEqual(Array.from(png))
    expect(Array.from(new Uint8Array(await (imageSource(flat.url) as Blob).arrayBuffer()))).toEqual(PNG)
  })
})
