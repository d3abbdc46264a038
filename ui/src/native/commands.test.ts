import { describe, expect, it } from 'vitest'
import { commands } from './commands'

const region = { x: 1, y: 2, width: 3, height: 4, pixels: 5, kind: 'removed' }
const counts = { removed: 1, added: 0, changed: 0 }
const found = { regions: [region], changedPixels: 5, counts, pairKey: 'ab12' }

describe('the difference answers', () => {
  it.each([
    ['a region of each kind', { ...found, regions: ['removed', 'added', 'changed'].map((kind) => ({ ...region, kind })) }],
    ['no region', { regions: [], changedPixels: 0, counts: { removed: 0, added: 0, changed: 0 }, pairKey: 'ab12' }],
  ])('keep the regions, counts and key: %s', (_, answer) => {
    for (const name of ['find_differences', 'refine_differences'] as const) {
      expect(commands[name].answer(answer)).toEqual({ regions: answer.regions, counts: answer.counts, pairKey: answer.pairKey })
    }
  })

  it.each([
    ['no kind', { ...found, regions: [{ ...region, kind: undefined }] }],
    ['an unknown kind', { ...found, regions: [{ ...region, kind: 'moved' }] }],
    ['no counts', { ...found, counts: undefined }],
    ['a count missing', { ...found, counts: { removed: 1, added: 0 } }],
    ['a count not whole', { ...found, counts: { ...counts, added: 0.5 } }],
    ['no key', { ...found, pairKey: undefined }],
    ['an empty key', { ...found, pairKey: '' }],
    ['null', null],
  ])('refuse an answer with %s', (_, answer) => {
    for (const name of ['find_differences', 'refine_differences'] as const) {
      expect(() => commands[name].answer(answer)).toThrow('未收到差异结果')
    }
  })

  it('forget_differences takes null and nothing else', () => {
    expect(commands.forget_differences.answer(null)).toBeUndefined()
    expect(() => commands.forget_differences.answer({ regions: [] })).toThrow()
  })
})
