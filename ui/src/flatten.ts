// Every incoming image is drawn onto opaque white and held as a PNG of
// exactly those pixels, so the overlay and the alignment only ever see one
// kind of image. The work runs in workers; the page only places the result.
import type { FlattenReply, FlattenRequest, HandOff, PartReply } from './flatten.worker'
import FlattenWorker from './flatten.worker?worker&inline'
import type { PngSize } from './pngAsIs'
import { adler32Combine, pngHead, pngTail } from './pngEncode'
import { releaseImage, storePng, type Picture } from './pngStore'

export interface FlatImage {
  url: string // object URL of the PNG, freed when its slot lets go of it
  width: number
  height: number
}

export interface Flattener {
  flattenImage(file: Blob): Promise<FlatImage>
  // A PNG decoded off the page's thread into what the page shows of it,
  // with the PNG as a Blob to hold (made there too, when bytes are given).
  pictureOf(png: Blob | Uint8Array<ArrayBuffer>): Promise<{ png: Blob; picture: Picture }>
}

interface Pending {
  resolve(reply: FlattenReply): void
  reject(err: Error): void
  // What the worker hands on while it works (rows to encode, bytes to check).
  onStep?(step: FlattenReply): void
  // Only getting ready: the worker counts as free for real work.
  warm?: boolean
}

// The requests a worker has in hand that are real work.
const busy = (pending: Map<number, Pending>) => [...pending.values()].filter((p) => !p.warm).length

// A split image's PNG: the upper rows' IDAT from one worker, the rest's from
// the other, and the checksum of both.
function joinParts(width: number, height: number, upper: PartReply, rest: PartReply): Blob {
  const adler = adler32Combine(upper.adler, rest.adler, rest.length)
  const pieces = [...pngHead(width, height), upper.idat, rest.idat, ...pngTail(adler)]
  return new Blob(pieces as BlobPart[], { type: 'image/png' })
}

// Without a picture from the worker, the PNG is decoded for display before
// it is handed out, so the slot shows it as soon as it is placed.
function decodeForDisplay(url: string): Promise<void> {
  const image = new Image()
  image.src = url
  return image.decode().catch(() => {
    throw new Error('the flattened PNG could not be decoded for display')
  })
}

// At most this many workers at once: one per processor core here, so that
// an incoming PNG can be checked in one while it is decoded in the other.
const MAX_WORKERS = 2

export function createFlattener(
  makeWorker: () => Worker = () => new FlattenWorker(),
  decode: (url: string) => Promise<void> = decodeForDisplay,
): Flattener {
  let nextId = 1
  // Each running worker with what it has in hand.
  const workers = new Map<Worker, Map<number, Pending>>()

  // A worker that dies (a crash, memory refused) fails what it had in hand;
  // the next request starts a fresh one.
  function fail(w: Worker, err: Error) {
    w.terminate()
    const waiting = [...(workers.get(w)?.values() ?? [])]
    workers.delete(w)
    for (const p of waiting) p.reject(err)
  }

  // Intakes under way: while there are any, idle workers are kept, ready
  // (and compiled) for the next part.
  let intakes = 0

  // An idle worker is let go: its heap held hundreds of MB for a 12 MP
  // image, and a fresh one starts in milliseconds.
  function letGoIfIdle(w: Worker) {
    if (intakes > 0 || workers.get(w)?.size !== 0) return
    w.terminate()
    workers.delete(w)
  }

  // Workers that have been made ready (see warmSpare).
  const ready = new WeakSet<Worker>()

  // The second worker, made ready while the first decodes an image to be
  // flattened, for its upper rows. (A PNG that may be held as it came is
  // checked there instead, sooner without this.)
  function warmSpare() {
    const spare = [...workers.entries()].find(([w, pending]) => busy(pending) === 0 && !ready.has(w))
    if (!spare) return
    ready.add(spare[0])
    send(spare, { warm: true }).catch(() => {})
  }

  function start(): Worker {
    const w = makeWorker()
    const pending = new Map<number, Pending>()
    w.onmessage = (event: MessageEvent<FlattenReply>) => {
      const p = pending.get(event.data.id)
      if ('handOff' in event.data || 'checkOff' in event.data || 'flattening' in event.data) {
        p?.onStep?.(event.data)
        return
      }
      if (!p) {
        if ('picture' in event.data) event.data.picture?.bitmap.close()
        return
      }
      pending.delete(event.data.id)
      letGoIfIdle(w)
      p.resolve(event.data)
    }
    w.onerror = (event: ErrorEvent) => {
      event.preventDefault?.()
      fail(w, new Error(`the image worker failed: ${event.message || 'no reason given'}`))
    }
    w.onmessageerror = () => fail(w, new Error('the image worker sent an unreadable answer'))
    workers.set(w, pending)
    return w
  }

  // An idle worker, else a new one while there are fewer than the most,
  // else the least busy.
  function pick(): [Worker, Map<number, Pending>] {
    const running = [...workers.entries()]
    const idle = running.find(([, pending]) => busy(pending) === 0)
    if (idle) return idle
    if (running.length < MAX_WORKERS) {
      const w = start()
      return [w, workers.get(w)!]
    }
    return running.reduce((a, b) => (busy(b[1]) < busy(a[1]) ? b : a))
  }

  function inWorker(
    request: Omit<FlattenRequest, 'id'>,
    transfer: Transferable[] = [],
    onStep?: (step: FlattenReply) => void,
  ): Promise<FlattenReply> {
    return send(pick(), request, transfer, onStep)
  }

  function send(
    [w, pending]: [Worker, Map<number, Pending>],
    request: Omit<FlattenRequest, 'id'>,
    transfer: Transferable[] = [],
    onStep?: (step: FlattenReply) => void,
  ): Promise<FlattenReply> {
    return new Promise((resolve, reject) => {
      const id = nextId++
      pending.set(id, { resolve, reject, onStep, warm: request.warm })
      try {
        w.postMessage({ id, ...request } satisfies FlattenRequest, { transfer })
      } catch (err) {
        pending.delete(id)
        reject(err instanceof Error ? err : new Error(String(err)))
      }
    })
  }

  // Bytes are handed over, not copied: the caller lets go of them.
  async function pictureOf(png: Blob | Uint8Array<ArrayBuffer>) {
    const reply = await inWorker({ file: png, pictureOnly: true }, png instanceof Blob ? [] : [png.buffer])
    if ('error' in reply) throw new Error(reply.error)
    if (!('png' in reply) || !reply.picture || !reply.png) throw new Error('the image worker sent no picture')
    return { png: reply.png, picture: reply.picture }
  }

  async function encodeUpper(rows: HandOff): Promise<PartReply> {
    const reply = await inWorker({ part: rows }, [rows.rgba.buffer])
    if ('error' in reply) throw new Error(reply.error)
    if (!('part' in reply)) throw new Error('the image worker sent no encoded rows')
    return reply.part
  }

  async function flattenImage(file: Blob): Promise<FlatImage> {
    intakes++
    try {
      return await intake(file)
    } finally {
      if (--intakes === 0) for (const w of [...workers.keys()]) letGoIfIdle(w)
    }
  }

  interface Steps {
    upper?: Promise<PartReply> // a large image's upper rows, encoded in the other worker
    verdict?: Promise<PngSize | null> // whether a PNG may be held as it came
  }

  async function flattenIn(file: Blob, mayKeep: boolean): Promise<[FlattenReply, Steps]> {
    const steps: Steps = {}
    const flattening = inWorker({ file, split: true, mayKeep }, [], (step) => {
      if ('flattening' in step) {
        warmSpare()
      } else if ('handOff' in step) {
        steps.upper = encodeUpper(step.handOff)
        // Awaited once the rest is encoded; a failure before then waits there.
        steps.upper.catch(() => {})
      } else if ('checkOff' in step) {
        const checking = inWorker({ check: step.checkOff }, [step.checkOff.buffer])
        steps.verdict = checking.then(
          (r) => ('size' in r ? r.size : null),
          () => null,
        )
      }
    })
    return [await flattening, steps]
  }

  // The file is read and decoded in one worker. An 8-bit RGB PNG is checked,
  // byte by byte, in the other meanwhile; when it passes, its own bytes are
  // the slot's PNG. Anything else is flattened.
  async function intake(file: Blob): Promise<FlatImage> {
    // Both workers start up while the file is read.
    while (workers.size < MAX_WORKERS) start()
    let [reply, steps] = await flattenIn(file, true)
    if ('asItCame' in reply) {
      const size = (await steps.verdict) ?? null
      const { png, picture } = reply
      if (size && picture && picture.bitmap.width === size.width && picture.bitmap.height === size.height) {
        return { url: storePng(png, picture), ...size }
      }
      picture?.bitmap.close()
      // Flattened after all, from the very bytes read at first.
      ;[reply, steps] = await flattenIn(png, false)
    }
    if ('error' in reply) throw new Error(reply.error)
    let png: Blob
    if ('png' in reply && reply.png) {
      png = reply.png
    } else if ('rest' in reply) {
      try {
        if (!steps.upper) throw new Error('the image worker handed off no rows')
        png = joinParts(reply.width, reply.height, await steps.upper, reply.rest)
      } catch (err) {
        reply.picture?.bitmap.close()
        throw err
      }
    } else {
      throw new Error('the image worker sent no PNG')
    }
    const picture = 'picture' in reply ? reply.picture : undefined
    const url = storePng(png, picture)
    if (!picture) {
      try {
        await decode(url)
      } catch (err) {
        releaseImage(url)
        throw err
      }
    }
    return { url, width: reply.width, height: reply.height }
  }

  return { flattenImage, pictureOf }
}

let shared: Flattener | null = null

export function flattenImage(file: Blob): Promise<FlatImage> {
  shared ??= createFlattener()
  return shared.flattenImage(file)
}

export function pictureOf(png: Blob | Uint8Array<ArrayBuffer>) {
  shared ??= createFlattener()
  return shared.pictureOf(png)
}

// Holds a PNG made elsewhere (an alignment's result) with its picture, both
// made off the page's thread; the bytes stay the caller's. Without a picture
// it is held all the same, and the page decodes it when it first draws it.
export async function holdPng(png: Uint8Array): Promise<string> {
  try {
    const held = await pictureOf(png.slice() as Uint8Array<ArrayBuffer>)
    return storePng(held.png, held.picture)
  } catch (err) {
    console.error('the image is shown without a picture of its own:', err)
    return storePng(png)
  }
}
