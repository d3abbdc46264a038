// Drawing an incoming image onto opaque white and reading the pixels back:
// the part of flattening that needs a drawing surface (in the worker, an
// OffscreenCanvas).

export interface DrawingSurface {
  width: number
  height: number
  getContext(
    kind: '2d',
    options?: { willReadFrequently?: boolean },
  ): Pick<OffscreenCanvasRenderingContext2D, 'fillStyle' | 'fillRect' | 'drawImage' | 'getImageData'> | null
}

// A surface the engine cannot allocate does not always throw: its size
// falls back or the context is missing. Both are failures here, so an
// oversized image never lands in a slot as a blank page.
export function drawOntoWhite(
  source: CanvasImageSource,
  width: number,
  height: number,
  surface: DrawingSurface,
): Uint8ClampedArray {
  if (!(width > 0 && height > 0)) throw new Error('the image has no pixel size')
  surface.width = width
  surface.height = height
  try {
    if (surface.width !== width || surface.height !== height) {
      throw new Error(`a ${width}x${height} drawing surface is not available`)
    }
    // Read back once, so the pixels are kept in memory rather than on a GPU.
    const ctx = surface.getContext('2d', { willReadFrequently: true })
    if (!ctx) throw new Error(`a ${width}x${height} drawing surface is not available`)
    ctx.fillStyle = '#FFFFFF'
    ctx.fillRect(0, 0, width, height)
    ctx.drawImage(source, 0, 0, width, height)
    return ctx.getImageData(0, 0, width, height).data
  } finally {
    // Give the surface's pixels back now rather than at the next collection.
    surface.width = 0
    surface.height = 0
  }
}
