import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { flattenImage, type FlatImage } from '../intake/flatten'
import { fileItem, imageFile, mountApp, pasteEvent, settle, unmountAll } from '../testSupport'

vi.mock('../native/bridge', () => ({ invoke: vi.fn() }))
vi.mock('../intake/flatten', () => ({ flattenImage: vi.fn() }))

const flatten = flattenImage as Mock<(file: Blob) => Promise<FlatImage>>

const mounted: VueWrapper[] = []
function setup(viewportSize?: { width: number; height: number }) {
  const m = mountApp(viewportSize)
  mounted.push(m.wrapper)
  return m
}
type M = ReturnType<typeof setup>

beforeEach(() => {
  flatten.mockReset()
  // each file flattens to a PNG named after it, of the size its name says ("x-40x30.png")
  flatten.mockImplementation(async (file) => {
    const name = (file as File).name
    const [, w, h] = /-(\d+)x(\d+)/.exec(name) ?? [null, '40', '30']
    return { url: `data:image/png;base64,${btoa(name)}`, width: Number(w), height: Number(h) }
  })
})
afterEach(() => {
  unmountAll(mounted)
  vi.restoreAllMocks()
})

async function load(m: M, slot: 'base' | 'compare', name: string) {
  await m.ws.intake.loadImage(imageFile(name), slot)
  await settle()
}

describe('what each slot holds', () => {
  const info = (m: M, box: number) => {
    const slot = m.wrapper.findAll('.upload-box')[box]
    const el = slot.find('.slot-info')
    return el.exists() ? { name: el.get('.slot-name').text(), size: el.find('.slot-size').text() } : null
  }
  const note = (m: M) => m.wrapper.find('.size-note')

  it('names the chosen file and its size under each thumbnail; says when the sizes differ', async () => {
    const m = setup()
    expect([info(m, 0), info(m, 1)]).toEqual([null, null])
    await load(m, 'base', 'proof round 3-400x300.png')
    expect(info(m, 0)).toEqual({ name: 'proof round 3-400x300.png', size: '400 × 300' })
    expect(m.wrapper.get('.slot-name').attributes('title')).toBe('proof round 3-400x300.png')
    expect(note(m).exists()).toBe(false)
    await load(m, 'compare', 'round 4-400x301.png')
    expect(info(m, 1)).toEqual({ name: 'round 4-400x301.png', size: '400 × 301' })
    expect(note(m).text()).toBe('两图尺寸不一致')
    await load(m, 'compare', 'round 5-400x300.png')
    expect(info(m, 1)).toEqual({ name: 'round 5-400x300.png', size: '400 × 300' })
    expect(note(m).exists()).toBe(false)
    m.ws.intake.clearImage('base')
    await settle()
    expect(info(m, 0)).toBeNull()
    expect(info(m, 1)).toEqual({ name: 'round 5-400x300.png', size: '400 × 300' })
  })

  it('a pasted image is "剪贴板图片"', async () => {
    const m = setup()
    window.dispatchEvent(pasteEvent([fileItem(imageFile('image-64x48.png'))]))
    await settle()
    expect(info(m, 0)).toEqual({ name: '剪贴板图片', size: '64 × 48' })
  })

  it('a failed intake leaves what the slot said', async () => {
    const m = setup()
    await load(m, 'base', 'a-10x10.png')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    flatten.mockRejectedValueOnce(new Error('not an image'))
    await load(m, 'base', 'notes-20x20.txt')
    expect(info(m, 0)).toEqual({ name: 'a-10x10.png', size: '10 × 10' })
  })
})
