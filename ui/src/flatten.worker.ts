// Flattening off the page's thread: decode, draw onto white, encode as PNG.
import './workerScope'
import { drawOntoWhite } from './flattenPixels'
import { encodePng } from './pngEncode'

export interface FlattenRequest {
  id: number
  file: Blob
}

export type FlattenReply =
  | { id: number; png: Uint8Array<ArrayBuffer>; width: number; height: number }
  | { id: number; error: string }

async function flatten(file: Blob) {
  // An animated image yields its first frame.
  const bitmap = await createImageBitmap(file)
  let rgba: Uint8ClampedArray
  const { width, height } = bitmap
  try {
    rgba = drawOntoWhite(bitmap, width, height, new OffscreenCanvas(1, 1))
  } finally {
    bitmap.close()
  }
  return { png: encodePng(rgba, width, height) as Uint8Array<ArrayBuffer>, width, height }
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
