import { afterEach, describe, expect, it } from 'vitest'
import { focusKind, KEY_TABLE, resolveKey, type FocusKind, type KeyBinding, type KeyInput } from './keymap'

function key(k: string, mods: Partial<KeyInput> = {}): KeyInput {
  return { key: k, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, repeat: false, ...mods }
}
const shift = { shiftKey: true }
const ctrl = { ctrlKey: true }

describe('resolveKey with nothing focused', () => {
  it.each([
    { press: key('ArrowLeft'), want: { name: 'nudge', dx: -1, dy: 0 } },
    { press: key('ArrowRight'), want: { name: 'nudge', dx: 1, dy: 0 } },
    { press: key('ArrowUp'), want: { name: 'nudge', dx: 0, dy: -1 } },
    { press: key('ArrowDown'), want: { name: 'nudge', dx: 0, dy: 1 } },
    { press: key('ArrowLeft', shift), want: { name: 'nudge', dx: -10, dy: 0 } },
    { press: key('ArrowRight', shift), want: { name: 'nudge', dx: 10, dy: 0 } },
    { press: key('ArrowUp', shift), want: { name: 'nudge', dx: 0, dy: -10 } },
    { press: key('ArrowDown', shift), want: { name: 'nudge', dx: 0, dy: 10 } },
    { press: key('1'), want: { name: 'mode', mode: 'difference' } },
    { press: key('2'), want: { name: 'mode', mode: 'blink' } },
    { press: key('3'), want: { name: 'mode', mode: 'normal' } },
    { press: key(' '), want: { name: 'baseOnly' } },
    { press: key('+', shift), want: { name: 'zoom', direction: 'in' } },
    { press: key('+'), want: { name: 'zoom', direction: 'in' } }, // keypad
    { press: key('='), want: { name: 'zoom', direction: 'in' } }, // the "+" key without Shift
    { press: key('-'), want: { name: 'zoom', direction: 'out' } },
    { press: key('0'), want: { name: 'fit' } },
    { press: key('o', ctrl), want: { name: 'open' } },
    { press: key('O', ctrl), want: { name: 'open' } }, // Caps Lock
    { press: key('z', ctrl), want: { name: 'undo' } },
    { press: key('?', shift), want: { name: 'help' } },
    { press: key('F1'), want: { name: 'help' } },
    { press: key('Escape'), want: { name: 'escape' } },
    { press: key('c'), want: { name: 'review', state: 'checked' } },
    { press: key('C'), want: { name: 'review', state: 'checked' } }, // Caps Lock
    { press: key('x'), want: { name: 'review', state: 'fix' } },
    { press: key('m'), want: { name: 'comment' } },
    { press: key('l'), want: { name: 'reviewList' } },
  ])('$press.key (shift $press.shiftKey, ctrl $press.ctrlKey)', ({ press, want }) => {
    expect(resolveKey(press, 'none')).toEqual(want)
  })

  it.each([
    { what: 'a letter without Ctrl', press: key('o') },
    { what: 'Ctrl+V, the paste', press: key('v', ctrl) },
    { what: 'Ctrl+Shift+Z', press: key('Z', { ...ctrl, ...shift }) },
    { what: 'Ctrl+Shift+O', press: key('O', { ...ctrl, ...shift }) },
    { what: 'Ctrl with an arrow', press: key('ArrowLeft', ctrl) },
    { what: 'Ctrl+plus, kept from zooming the page by the shell', press: key('+', ctrl) },
    { what: 'Ctrl+0', press: key('0', ctrl) },
    { what: 'Alt with a digit', press: key('1', { altKey: true }) },
    { what: 'the system key with O', press: key('o', { metaKey: true, ctrlKey: true }) },
    { what: 'a key typed into an input method', press: key('1', { isComposing: true }) },
    { what: 'Enter', press: key('Enter') },
    { what: 'Tab', press: key('Tab') },
    { what: 'Ctrl+Space', press: key(' ', ctrl) },
    { what: 'Ctrl+C, the copy', press: key('c', ctrl) },
    { what: 'Ctrl+X, the cut', press: key('x', ctrl) },
    { what: 'Shift+C', press: key('C', shift) },
  ])('$what is not ours', ({ press }) => {
    expect(resolveKey(press, 'none')).toBeNull()
  })

  it.each([
    { press: key(' '), want: 'repeat' },
    { press: key('o', ctrl), want: 'repeat' },
    { press: key('z', ctrl), want: 'repeat' },
    { press: key('F1'), want: 'repeat' },
    { press: key('c'), want: 'repeat' },
    { press: key('x'), want: 'repeat' },
    { press: key('ArrowRight'), want: { name: 'nudge', dx: 1, dy: 0 } },
    { press: key('+'), want: { name: 'zoom', direction: 'in' } },
  ])('held $press.key repeats: $want', ({ press, want }) => {
    expect(resolveKey({ ...press, repeat: true }, 'none')).toEqual(want)
  })
})

describe('resolveKey with a control focused', () => {
  const sliderKeys = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']
  const cases: { focus: FocusKind; keeps: KeyInput[]; leaves: KeyInput[] }[] = [
    {
      focus: 'range',
      keeps: [...sliderKeys.map((k) => key(k)), key('ArrowLeft', shift), key('ArrowUp', shift)],
      leaves: [key(' '), key('1'), key('+'), key('0'), key('z', ctrl), key('o', ctrl), key('?', shift), key('Escape')],
    },
    {
      focus: 'button',
      keeps: [key(' '), key('Enter')],
      leaves: [key('ArrowLeft'), key('ArrowDown', shift), key('2'), key('-'), key('0'), key('z', ctrl), key('F1'), key('Escape')],
    },
    {
      focus: 'checkbox',
      keeps: [key(' '), key('Enter')],
      leaves: [key('ArrowRight'), key('3'), key('+'), key('o', ctrl), key('Escape')],
    },
    {
      focus: 'link',
      keeps: [key('Enter')],
      leaves: [key(' '), key('ArrowRight'), key('1')],
    },
    {
      focus: 'text',
      keeps: [key(' '), key('1'), key('+'), key('-'), key('0'), key('ArrowLeft'), key('o', ctrl), key('z', ctrl), key('?', shift), key('F1'), key('Escape')],
      leaves: [],
    },
  ]
  it.each(cases)('a focused $focus keeps its own keys and leaves the others', ({ focus, keeps, leaves }) => {
    for (const press of keeps) expect(resolveKey(press, focus), `${focus} keeps ${press.key}`).toBeNull()
    for (const press of leaves) {
      expect(resolveKey(press, focus), `${focus} leaves ${press.key}`).toEqual(resolveKey(press, 'none'))
      expect(resolveKey(press, 'none')).not.toBeNull()
    }
  })
})

describe('the table', () => {
  it('no two entries answer the same key press', () => {
    const presses = KEY_TABLE.flatMap((b) =>
      b.keys.flatMap((k) =>
        (b.shift === undefined ? [false, true] : [b.shift]).map((s) => `${b.ctrl ? 'ctrl+' : ''}${s ? 'shift+' : ''}${k}`),
      ),
    )
    expect(new Set(presses).size).toBe(presses.length)
  })

  it('takes an entry added to it, first match wins', () => {
    const table: KeyBinding[] = [
      { keys: ['n', 'N'], shift: false, action: { name: 'help' } },
      { keys: ['n', 'N'], shift: true, action: { name: 'fit' } },
      ...KEY_TABLE,
    ]
    expect(resolveKey(key('n'), 'none', table)).toEqual({ name: 'help' })
    expect(resolveKey(key('N', shift), 'none', table)).toEqual({ name: 'fit' })
    expect(resolveKey(key('N', shift), 'text', table)).toBeNull()
    expect(resolveKey(key('0'), 'none', table)).toEqual({ name: 'fit' })
  })
})

describe('focusKind', () => {
  const made: Element[] = []
  afterEach(() => {
    while (made.length) made.pop()!.remove()
  })
  function el(html: string) {
    const holder = document.createElement('div')
    holder.innerHTML = html
    document.body.append(holder)
    made.push(holder)
    return holder.firstElementChild
  }

  it.each([
    { html: '<input type="range">', kind: 'range' },
    { html: '<input type="checkbox">', kind: 'checkbox' },
    { html: '<input type="radio">', kind: 'checkbox' },
    { html: '<button>x</button>', kind: 'button' },
    { html: '<input type="button" value="x">', kind: 'button' },
    { html: '<input type="file">', kind: 'button' },
    { html: '<input>', kind: 'text' },
    { html: '<input type="number">', kind: 'text' },
    { html: '<input type="search">', kind: 'text' },
    { html: '<textarea></textarea>', kind: 'text' },
    { html: '<select><option>a</option></select>', kind: 'text' },
    { html: '<div contenteditable="true">x</div>', kind: 'text' },
    { html: '<a href="#x">x</a>', kind: 'link' },
    { html: '<a>x</a>', kind: 'none' },
    { html: '<div>x</div>', kind: 'none' },
  ])('$html is $kind', ({ html, kind }) => {
    expect(focusKind(el(html))).toBe(kind)
  })

  it('the page itself and no target are none', () => {
    expect(focusKind(document.body)).toBe('none')
    expect(focusKind(null)).toBe('none')
    expect(focusKind(window)).toBe('none')
  })
})
