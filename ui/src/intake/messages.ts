// What the page and a flattening worker say to each other. Every message
// carries its kind; a request's id comes back on every reply to it.
import type { EncodedPartBlob } from '../png/encode'
import type { PngSize } from '../png/header'

// What a worker is asked to do; the pool adds the request's id.
export type FlattenJob =
  // Flatten an image, given as a Blob or as its bytes. `split`: a large
  // image's upper rows may be handed off to be encoded elsewhere (see
  // HandOff) while this worker encodes the rest. `mayKeep`: the file is read
  // here, and an 8-bit RGB PNG may then be held as it came: its bytes go
  // back to be checked in the other worker (see checkOff) while this one
  // decodes them.
  | { kind: 'flatten'; file: Blob | Uint8Array<ArrayBuffer>; split: boolean; mayKeep: boolean }
  // Only decode a PNG into a picture, and hand back the PNG as a Blob to hold.
  | { kind: 'picture'; png: Blob | Uint8Array<ArrayBuffer> }
  // Encode the rows handed off by another worker: the first part of a PNG's
  // image data.
  | { kind: 'part'; rows: HandOff }
  // Only check whether these PNG bytes can be held as they are.
  | { kind: 'check'; png: Uint8Array<ArrayBuffer> }
  // Get ready to encode.
  | { kind: 'warm' }

export type FlattenRequest = { id: number } & FlattenJob

export interface PictureParts {
  bitmap: ImageBitmap
  thumbnail: Blob
}

// The upper rows of an image, RGBA, for another worker to encode.
export interface HandOff {
  rgba: Uint8ClampedArray<ArrayBuffer>
  width: number
  height: number
}

// An encoded part: one IDAT chunk, and what the stream's checksum needs.
export type PartReply = EncodedPartBlob

// What a worker hands on while it works on a request; the request's answer
// comes after them.
export type FlattenStep = { id: number } & (
  // A large image's upper rows, for the other worker to encode.
  | { kind: 'handOff'; rows: HandOff }
  // A copy of a PNG's bytes, to be checked elsewhere while it is decoded here.
  | { kind: 'checkOff'; png: Uint8Array<ArrayBuffer> }
  // The image is being flattened: the other worker may get ready for rows.
  | { kind: 'flattening' }
)

// The one answer to a request.
export type FlattenAnswer = { id: number } & (
  // The flattened image's PNG.
  | { kind: 'flat'; png: Blob; width: number; height: number; picture?: PictureParts }
  // A split image: its rows from `from` on, the upper ones having been handed off.
  | { kind: 'rest'; rest: PartReply; from: number; width: number; height: number; picture?: PictureParts }
  // The PNG as it came (the Blob of its bytes) and its picture; held only
  // if the check agrees.
  | { kind: 'asItCame'; png: Blob; width: number; height: number; picture?: PictureParts }
  // A PNG decoded into its picture.
  | { kind: 'picture'; png: Blob; width: number; height: number; picture: PictureParts }
  | { kind: 'part'; part: PartReply }
  | { kind: 'size'; size: PngSize | null }
  | { kind: 'warmed' }
  | { kind: 'error'; error: string }
)

export type FlattenReply = FlattenStep | FlattenAnswer

export function isStep(reply: FlattenReply): reply is FlattenStep {
  return reply.kind === 'handOff' || reply.kind === 'checkOff' || reply.kind === 'flattening'
}

// The picture an answer carries, if any.
export function pictureIn(answer: FlattenAnswer): PictureParts | undefined {
  switch (answer.kind) {
    case 'flat':
    case 'rest':
    case 'asItCame':
    case 'picture':
      return answer.picture
    default:
      return undefined
  }
}
