// Every incoming image is drawn onto opaque white and re-encoded as PNG, so
// the overlay and the alignment only ever see one kind of image. The work
// runs in a worker; the page only places the result.
import type { FlattenReply, FlattenRequest } from './flatten.worker'
import FlattenWorker from './flatten.worker?worker&inline'
import { releaseImage, storePng } from './pngStore'

export interface FlatImage {
  url: string // object URL of the PNG, freed when its slot lets go of it
  width: number
  height: number
}

export interface Flattener {
  flattenImage(file: Blob): Promise<FlatImage>
}

interface Pending {
  resolve(reply: FlattenReply): void
  reject(err: Error): void
}

// The image is decoded for display before it is handed out, so the slot
// shows it as soon as it is placed.
function decodeForDisplay(url: string): Promise<void> {
  const image = new Image()
  image.src = url
  return image.decode().catch(() => {
    throw new Error('the flattened PNG could not be decoded for display')
  })
}

export function createFlattener(
  makeWorker: () => Worker = () => new FlattenWorker(),
  decode: (url: string) => Promise<void> = decodeForDisplay,
): Flattener {
  let worker: Worker | null = null
  let nextId = 1
  const pending = new Map<number, Pending>()

  // A worker that dies (a crash, memory refused) fails what it had in hand;
  // the next intake starts a fresh one.
  function failAll(err: Error) {
    worker?.terminate()
    worker = null
    const waiting = [...pending.values()]
    pending.clear()
    for (const p of waiting) p.reject(err)
  }

  function started(): Worker {
    if (worker) return worker
    const w = makeWorker()
    w.onmessage = (event: MessageEvent<FlattenReply>) => {
      const p = pending.get(event.data.id)
      if (!p) return
      pending.delete(event.data.id)
      // An idle worker is let go: its heap held hundreds of MB for a 12 MP
      // image, and a fresh one starts in milliseconds.
      if (pending.size === 0) {
        w.terminate()
        if (worker === w) worker = null
      }
      p.resolve(event.data)
    }
    w.onerror = (event: ErrorEvent) => {
      event.preventDefault?.()
      failAll(new Error(`the image worker failed: ${event.message || 'no reason given'}`))
    }
    w.onmessageerror = () => failAll(new Error('the image worker sent an unreadable answer'))
    worker = w
    return w
  }

  function inWorker(file: Blob): Promise<FlattenReply> {
    return new Promise((resolve, reject) => {
      const id = nextId++
      pending.set(id, { resolve, reject })
      try {
        started().postMessage({ id, file } satisfies FlattenRequest)
      } catch (err) {
        pending.delete(id)
        reject(err instanceof Error ? err : new Error(String(err)))
      }
    })
  }

  async function flattenImage(file: Blob): Promise<FlatImage> {
    const reply = await inWorker(file)
    if ('error' in reply) throw new Error(reply.error)
    const url = storePng(reply.png)
    try {
      await decode(url)
    } catch (err) {
      releaseImage(url)
      throw err
    }
    return { url, width: reply.width, height: reply.height }
  }

  return { flattenImage }
}

let shared: Flattener | null = null

export function flattenImage(file: Blob): Promise<FlatImage> {
  shared ??= createFlattener()
  return shared.flattenImage(file)
}
