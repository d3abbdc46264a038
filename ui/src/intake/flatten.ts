// Every incoming image is drawn onto opaque white and held as a PNG of
// exactly those pixels, so the overlay and the alignment only ever see one
// kind of image. The work runs in workers; the page only places the result.
import type { FlattenAnswer, HandOff, PartReply, PictureParts } from './messages'
import { createWorkerPool } from './workerPool'
import { adler32Combine, pngHead, pngTail } from '../png/encode'
import type { PngSize } from '../png/header'
import { releaseImage, storePng, type Picture } from '../png/store'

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

export function createFlattener(
  makeWorker?: () => Worker,
  decode: (url: string) => Promise<void> = decodeForDisplay,
): Flattener {
  const pool = createWorkerPool(makeWorker)

  // Bytes are handed over, not copied: the caller lets go of them.
  async function pictureOf(png: Blob | Uint8Array<ArrayBuffer>) {
    const reply = await pool.run({ kind: 'picture', png }, png instanceof Blob ? [] : [png.buffer])
    if (reply.kind === 'error') throw new Error(reply.error)
    if (reply.kind !== 'picture' || !reply.picture || !reply.png) throw new Error('the image worker sent no picture')
    return { png: reply.png, picture: reply.picture }
  }

  async function encodeUpper(rows: HandOff): Promise<PartReply> {
    const reply = await pool.run({ kind: 'part', rows }, [rows.rgba.buffer])
    if (reply.kind === 'error') throw new Error(reply.error)
    if (reply.kind !== 'part') throw new Error('the image worker sent no encoded rows')
    return reply.part
  }

  interface Steps {
    upper?: Promise<PartReply> // a large image's upper rows, encoded in the other worker
    verdict?: Promise<PngSize | null> // whether a PNG may be held as it came
  }

  async function flattenIn(file: Blob, mayKeep: boolean): Promise<[FlattenAnswer, Steps]> {
    const steps: Steps = {}
    const flattening = pool.run({ kind: 'flatten', file, split: true, mayKeep }, [], (step) => {
      switch (step.kind) {
        case 'flattening':
          pool.warmSpare()
          break
        case 'handOff':
          steps.upper = encodeUpper(step.rows)
          // Awaited once the rest is encoded; a failure before then waits there.
          steps.upper.catch(() => {})
          break
        case 'checkOff':
          steps.verdict = pool.run({ kind: 'check', png: step.png }, [step.png.buffer]).then(
            (r) => (r.kind === 'size' ? r.size : null),
            () => null,
          )
          break
      }
    })
    return [await flattening, steps]
  }

  // The file is read and decoded in one worker. An 8-bit RGB PNG is checked,
  // byte by byte, in the other meanwhile; when it passes, its own bytes are
  // the slot's PNG. Anything else is flattened.
  async function intake(file: Blob): Promise<FlatImage> {
    // Both workers start up while the file is read.
    pool.fill()
    let [reply, steps] = await flattenIn(file, true)
    if (reply.kind === 'asItCame') {
      const size = (await steps.verdict) ?? null
      const { png, picture } = reply
      if (size && picture && picture.bitmap.width === size.width && picture.bitmap.height === size.height) {
        return { url: storePng(png, picture), ...size }
      }
      picture?.bitmap.close()
      // Flattened after all, from the very bytes read at first.
      ;[reply, steps] = await flattenIn(png, false)
    }
    if (reply.kind === 'error') throw new Error(reply.error)
    let png: Blob
    let picture: PictureParts | undefined
    if (reply.kind === 'flat' && reply.png) {
      png = reply.png
      picture = reply.picture
    } else if (reply.kind === 'rest') {
      try {
        if (!steps.upper) throw new Error('the image worker handed off no rows')
        png = joinParts(reply.width, reply.height, await steps.upper, reply.rest)
      } catch (err) {
        reply.picture?.bitmap.close()
        throw err
      }
      picture = reply.picture
    } else {
      throw new Error('the image worker sent no PNG')
    }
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

  return { flattenImage: (file) => pool.keeping(() => intake(file)), pictureOf }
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
