// Flattening off the page's thread: decode, draw onto white, encode as PNG.
// A large image's lower half is drawn and encoded by a second worker at the
// same time, so both cores work on it.
import BandWorker from './band.worker?worker&inline'
import type { BandReply, BandRequest } from './band.worker'
import { drawOntoWhite } from './flattenPixels'
import { encodeBand, pngFromBands, type EncodedBand } from './pngEncode'

export interface FlattenRequest {
  id: number
  file: Blob
}

export type FlattenReply =
  | { id: number; png: Uint8Array<ArrayBuffer>; width: number; height: number }
  | { id: number; error: string }

// Below this many pixels a second worker costs more than it saves.
const SPLIT_PIXELS = 1 << 20

// The first row of the lower band, or the height when the image stays whole.
export function bandSplit(width: number, height: number): number {
  if (width * height < SPLIT_PIXELS || height < 2) return height
  return Math.ceil(height / 2)
}

// The lower band in the second worker: `bitmap` starts one row above the band,
// the row its first row is filtered against.
function encodeLowerBand(bitmap: ImageBitmap): Promise<EncodedBand> {
  return new Promise((resolve, reject) => {
    const helper = new BandWorker()
    const done = () => helper.terminate()
    helper.onmessage = (event: MessageEvent<BandReply>) => {
      done()
      if ('error' in event.data) reject(new Error(event.data.error))
      else resolve(event.data.band)
    }
    helper.onerror = (event: ErrorEvent) => {
      event.preventDefault?.()
      done()
      reject(new Error(`the band worker failed: ${event.message || 'no reason given'}`))
    }
    helper.onmessageerror = () => {
      done()
      reject(new Error('the band worker sent an unreadable answer'))
    }
    helper.postMessage({ bitmap } satisfies BandRequest, [bitmap])
  })
}

async function flatten(file: Blob) {
  // An animated image yields its first frame.
  const bitmap = await createImageBitmap(file)
  const { width, height } = bitmap
  const bands: EncodedBand[] = []
  try {
    let split = bandSplit(width, height)
    let lower: Promise<EncodedBand> | null = null
    if (split < height && typeof Worker !== 'undefined') {
      const rest = await createImageBitmap(bitmap, 0, split - 1, width, height - split + 1)
      lower = encodeLowerBand(rest)
      lower.catch(() => {}) // awaited below; a failure of the upper band must not leave it unhandled
    } else {
      split = height
    }
    const rgba = drawOntoWhite(bitmap, width, split, new OffscreenCanvas(1, 1))
    bitmap.close()
    bands.push(encodeBand(rgba, width, split, null, lower === null))
    if (lower) bands.push(await lower)
  } finally {
    bitmap.close()
  }
  return { png: pngFromBands(width, height, bands), width, height }
}

self.onmessage = async (event: MessageEvent<FlattenRequest>) => {
  const { id, file } = event.data
  let reply: FlattenReply
  try {
    reply = { id, ...(await flatten(file)) }
  } catch (err) {
    reply = { id, error: err instanceof Error ? err.message : String(err) }
  }
  if ('png' in reply) postMessage(reply, { transfer: [reply.png.buffer] })
  else postMessage(reply)
}
