// Every incoming image is drawn onto opaque white and re-encoded as PNG, so
// the overlay and the alignment only ever see one kind of image.

export interface FlatImage {
  url: string // data URL of media type image/png
  width: number
  height: number
}

export interface DrawingSurface {
  width: number
  height: number
  getContext(kind: '2d'): Pick<CanvasRenderingContext2D, 'fillStyle' | 'fillRect' | 'drawImage'> | null
  toBlob(callback: (blob: Blob | null) => void, type: string): void
}

export async function flattenImage(file: Blob): Promise<FlatImage> {
  const image = await decodeImage(file)
  const width = image.naturalWidth
  const height = image.naturalHeight
  const png = await encodeOntoWhite(image, width, height)
  return { url: await readAsDataUrl(png), width, height }
}

function decodeImage(file: Blob): Promise<HTMLImageElement> {
  // An object URL lets the engine read the file itself instead of a
  // base64 copy of tens of MB; the type is not trusted, decoding decides.
  const url = URL.createObjectURL(file)
  return new Promise<HTMLImageElement>((resolve, reject) => {
    const image = new Image()
    image.onload = () => resolve(image)
    image.onerror = () => reject(new Error('the file could not be decoded as an image'))
    image.src = url
  }).finally(() => URL.revokeObjectURL(url))
}

// A surface the engine cannot allocate does not throw: the context is
// missing or the export comes back empty. Both are failures here, so an
// oversized image never lands in a slot as a blank page.
export async function encodeOntoWhite(
  source: CanvasImageSource,
  width: number,
  height: number,
  createSurface: () => DrawingSurface = () => document.createElement('canvas'),
): Promise<Blob> {
  if (!(width > 0 && height > 0)) throw new Error('the image has no pixel size')
  const surface = createSurface()
  surface.width = width
  surface.height = height
  try {
    if (surface.width !== width || surface.height !== height) {
      throw new Error(`a ${width}x${height} drawing surface is not available`)
    }
    const ctx = surface.getContext('2d')
    if (!ctx) throw new Error(`a ${width}x${height} drawing surface is not available`)
    ctx.fillStyle = '#FFFFFF'
    ctx.fillRect(0, 0, width, height)
    ctx.drawImage(source, 0, 0, width, height)
    const blob = await new Promise<Blob | null>((resolve) => surface.toBlob(resolve, 'image/png'))
    if (!blob || blob.size === 0) {
      throw new Error(`the ${width}x${height} image could not be encoded as PNG`)
    }
    return blob
  } finally {
    // Give the pixel buffer back now rather than at the next collection.
    surface.width = 0
    surface.height = 0
  }
}

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(reader.result as string)
    reader.onerror = () => reject(reader.error ?? new Error('the PNG could not be read back'))
    reader.readAsDataURL(blob)
  })
}
