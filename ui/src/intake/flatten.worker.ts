// Flattening off the page's thread: decode, draw onto white, encode as PNG.
// The flattened pixels go back too, as the picture the page shows, so the
// page never decodes the PNG again. A PNG made elsewhere (an alignment's
// result) can be decoded here into such a picture. A large image's upper
// rows are handed to the other worker, so both cores encode. Large Blobs
// are made here too: making one hands its bytes to another process, about
// 25 ms per MB here, which on the page's thread would stop its frames.
import './workerScope'
import { drawOntoWhite, knownOpaque } from './flattenPixels'
import { pictureIn, type FlattenAnswer, type FlattenRequest, type FlattenStep, type PictureParts } from './messages'
import { heldAsIs, mayBeHeldAsIs } from '../png/asIs'
import { encodePart, encodePartBlob, encodePngPieces } from '../png/encode'

// The longer side of a slot's thumbnail, in pixels: the slot shows it at
// most about 200 px wide, on screens of up to twice the density.
const THUMBNAIL_SIDE = 400

async function thumbnailOf(bitmap: ImageBitmap): Promise<Blob> {
  const k = Math.min(1, THUMBNAIL_SIDE / Math.max(bitmap.width, bitmap.height))
  const surface = new OffscreenCanvas(Math.max(1, Math.round(bitmap.width * k)), Math.max(1, Math.round(bitmap.height * k)))
  const ctx = surface.getContext('2d')
  if (!ctx) throw new Error('no surface for the thumbnail')
  ctx.imageSmoothingQuality = 'high'
  ctx.drawImage(bitmap, 0, 0, surface.width, surface.height)
  return surface.convertToBlob({ type: 'image/png' })
}

// The picture of an image that had to be drawn onto white is taken from the
// drawing surface, whose pixels are kept in memory (one from a surface on
// the GPU cost about 150 ms for each drawing of a 12 MP image). Painted on
// the processor, as the page is, a bitmap straight from the decoder draws
// as fast as one from a surface.
function pictureFrom(surface: OffscreenCanvas): ImageBitmap | null {
  return typeof surface.transferToImageBitmap === 'function' ? surface.transferToImageBitmap() : null
}

// A picture is a help, not a must: without one the page decodes the PNG.
async function pictureOf(bitmap: ImageBitmap | null): Promise<PictureParts | undefined> {
  if (!bitmap) return undefined
  try {
    return { bitmap, thumbnail: await thumbnailOf(bitmap) }
  } catch {
    bitmap.close()
    return undefined
  }
}

// Enough of a file to find a PNG's first pixel data behind its usual chunks.
const HEAD_BYTES = 1 << 16

// The file's first bytes, from the bytes when they are at hand.
async function headOf(file: Blob, bytes: Uint8Array | undefined): Promise<Uint8Array> {
  return bytes ? bytes.subarray(0, HEAD_BYTES) : new Uint8Array(await file.slice(0, HEAD_BYTES).arrayBuffer())
}

// From this many bytes of image data on (about 1.5 MP), the upper rows are
// handed off to the other worker; below it the hand-off costs more than it
// saves. The other worker takes a little more than half of them: this one
// also reads the rest back and makes the thumbnail.
const SPLIT_FROM_BYTES = 4 << 20
const UPPER_SHARE = 0.56

// The encoder run once on a small made-up image, so that the engine has
// compiled it when a large image's rows arrive: in a fresh worker the first
// half of a 12 MP image took about 100 ms longer, and more while the other
// worker was compiling the same code.
function warmUp() {
  const side = 512
  const rgba = new Uint8ClampedArray(side * side * 4)
  for (let i = 0; i < rgba.length; i++) rgba[i] = (i * 2654435761) >>> 27
  encodePart({ rgba, width: side, height: side, from: 0, first: true, last: false })
  encodePart({ rgba, width: side, height: side, from: side >> 1, first: false, last: true })
}

async function flatten(id: number, file: Blob, bytes: Uint8Array | undefined, split: boolean): Promise<FlattenAnswer> {
  if (split) postMessage({ id, kind: 'flattening' } satisfies FlattenStep)
  const opaque = knownOpaque(await headOf(file, bytes))
  // An animated image yields its first frame.
  const decoded = await createImageBitmap(file)
  let rgba: Uint8ClampedArray<ArrayBuffer>
  // An opaque image drawn onto white is itself: the decoded bitmap is the
  // picture, which spares taking another from the surface (a copy, about
  // 150 ms for 12 MP here).
  let shown: ImageBitmap | null = opaque ? decoded : null
  const { width, height } = decoded
  // A large image's upper rows go to the other worker as soon as they are read.
  const from = split && height > 1 && width * height * 3 >= SPLIT_FROM_BYTES ? Math.round(height * UPPER_SHARE) : 0
  const upper = (pixels: Uint8ClampedArray<ArrayBuffer>) =>
    postMessage({ id, kind: 'handOff', rows: { rgba: pixels, width, height: from } } satisfies FlattenStep, {
      transfer: [pixels.buffer],
    })
  try {
    rgba = drawOntoWhite(decoded, width, height, new OffscreenCanvas(1, 1), {
      opaque,
      keep: opaque
        ? undefined
        : (surface) => {
            shown = pictureFrom(surface)
          },
      split: from > 0 ? { rows: from, upper } : undefined,
    })
  } catch (err) {
    decoded.close()
    throw err
  }
  if (!opaque) decoded.close()
  try {
    if (from > 0) {
      // rgba holds rows from-1..height-1: the row above the rest, then the rest.
      const rest = encodePartBlob({ rgba, width, height: height - from + 1, from: 1, first: false, last: true })
      return { id, kind: 'rest', rest, from, width, height, picture: await pictureOf(shown) }
    }
    const png = new Blob(encodePngPieces(rgba, width, height) as Uint8Array<ArrayBuffer>[], { type: 'image/png' })
    return { id, kind: 'flat', png, width, height, picture: await pictureOf(shown) }
  } catch (err) {
    ;(shown as ImageBitmap | null)?.close()
    throw err
  }
}

async function decodeOnly(png: Blob, bytes?: Uint8Array) {
  const opaque = knownOpaque(await headOf(png, bytes))
  const decoded = await createImageBitmap(png)
  // An opaque PNG's decoded bitmap is its picture, as in flatten: drawing it
  // onto a surface and taking that cost about 215 ms for 12 MP here.
  let bitmap: ImageBitmap | null = opaque ? decoded : null
  if (!bitmap) {
    try {
      const surface = new OffscreenCanvas(decoded.width, decoded.height)
      const ctx = surface.getContext('2d', { willReadFrequently: true })
      if (!ctx) throw new Error(`a ${decoded.width}x${decoded.height} drawing surface is not available`)
      ctx.drawImage(decoded, 0, 0)
      bitmap = pictureFrom(surface)
    } finally {
      decoded.close()
    }
  }
  if (!bitmap) throw new Error('the image could not be made into a picture')
  const picture = await pictureOf(bitmap)
  if (!picture) throw new Error('the image could not be made into a picture')
  return { png, width: bitmap.width, height: bitmap.height, picture }
}

// Reads the file once (it may change on disk meanwhile: what is checked,
// decoded and held must be the same bytes), here rather than on the page's
// thread, where reading a 21 MB file stopped its frames for 150-230 ms.
async function takeIn(id: number, file: Blob, split: boolean): Promise<FlattenAnswer> {
  const bytes = new Uint8Array(await file.arrayBuffer())
  // Made once: a Blob of the bytes sends them to another process.
  let blob: Blob | undefined
  if (mayBeHeldAsIs(bytes)) {
    blob = new Blob([bytes], { type: 'image/png' })
    const copy = bytes.slice()
    postMessage({ id, kind: 'checkOff', png: copy } satisfies FlattenStep, { transfer: [copy.buffer] })
    try {
      return { id, kind: 'asItCame', ...(await decodeOnly(blob, bytes)) }
    } catch {
      // Flattened below, which tells why it fails if it does.
    }
  }
  return flatten(id, blob ?? new Blob([bytes]), bytes, split)
}

async function work(request: FlattenRequest): Promise<FlattenAnswer> {
  const { id } = request
  switch (request.kind) {
    case 'check':
      return { id, kind: 'size', size: await heldAsIs(request.png) }
    case 'warm':
      warmUp()
      return { id, kind: 'warmed' }
    case 'part':
      return { id, kind: 'part', part: encodePartBlob({ ...request.rows, from: 0, first: true, last: false }) }
    case 'picture': {
      const { png } = request
      const blob = png instanceof Blob ? png : new Blob([png], { type: 'image/png' })
      return { id, kind: 'picture', ...(await decodeOnly(blob, png instanceof Blob ? undefined : png)) }
    }
    case 'flatten': {
      const { file, split, mayKeep } = request
      if (mayKeep && file instanceof Blob) return takeIn(id, file, split)
      const blob = file instanceof Blob ? file : new Blob([file], {})
      return flatten(id, blob, file instanceof Blob ? undefined : file, split)
    }
  }
}

self.onmessage = async (event: MessageEvent<FlattenRequest>) => {
  const { id } = event.data
  let reply: FlattenAnswer
  try {
    reply = await work(event.data)
  } catch (err) {
    reply = { id, kind: 'error', error: err instanceof Error ? err.message : String(err) }
  }
  const picture = pictureIn(reply)
  if (picture) {
    try {
      postMessage(reply, { transfer: [picture.bitmap] })
      return
    } catch {
      // A picture that cannot be sent: the page decodes the PNG instead.
      picture.bitmap.close()
      reply =
        reply.kind === 'flat' || reply.kind === 'rest' || reply.kind === 'asItCame'
          ? { ...reply, picture: undefined }
          : { id, kind: 'error', error: 'the picture could not be sent to the page' }
    }
  }
  postMessage(reply)
}
