// The lower band of a large image: drawn onto white and encoded beside the
// upper band, which the flattening worker does meanwhile.
import { drawOntoWhite } from './flattenPixels'
import { encodeBand, type EncodedBand } from './pngEncode'

// The bitmap holds the row above the band, then the band.
export interface BandRequest {
  bitmap: ImageBitmap
}

export type BandReply = { band: EncodedBand } | { error: string }

self.onmessage = (event: MessageEvent<BandRequest>) => {
  const { bitmap } = event.data
  let reply: BandReply
  try {
    const { width, height } = bitmap
    const rgba = drawOntoWhite(bitmap, width, height, new OffscreenCanvas(1, 1))
    const row = width * 4
    reply = { band: encodeBand(rgba.subarray(row), width, height - 1, rgba.subarray(0, row), true) }
  } catch (err) {
    reply = { error: err instanceof Error ? err.message : String(err) }
  } finally {
    bitmap.close()
  }
  if ('band' in reply) postMessage(reply, { transfer: [reply.band.idat.buffer] })
  else postMessage(reply)
}
