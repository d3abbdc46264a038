// The workspace's keys as a table: which key does what, and which keys a
// focused control keeps for itself. Free of the workspace's state, so the
// table can be checked case by case.
import { OVERLAY_MODES, type OverlayMode } from '../overlay/modes'

export type KeyAction =
  | { name: 'nudge'; dx: number; dy: number }
  | { name: 'mode'; mode: OverlayMode }
  | { name: 'divider'; steps: number }
  | { name: 'baseOnly' }
  | { name: 'zoom'; direction: 'in' | 'out' }
  | { name: 'fit' }
  | { name: 'open' }
  | { name: 'undo' }
  | { name: 'page'; by: number }
  | { name: 'changedPage'; by: number }
  | { name: 'review'; state: 'checked' | 'fix' }
  | { name: 'comment' }
  | { name: 'reviewList' }
  | { name: 'help' }
  | { name: 'escape' }

export interface KeyBinding {
  // KeyboardEvent.key values; letters in both cases (Caps Lock).
  keys: string[]
  action: KeyAction
  ctrl?: boolean // default false
  // true or false: Shift must be down or up; left out: either (characters
  // such as "+" or "?" need Shift on some layouts and not on others).
  shift?: boolean
  // Held keys repeat; an action that must happen once per press says so.
  once?: boolean
}

// The modes that have a key, in their table's order.
const MODE_KEYS = OVERLAY_MODES.flatMap(({ key, name, label }) => (key ? [{ key, name, label }] : []))

const nudges: [string, number, number][] = [
  ['ArrowLeft', -1, 0],
  ['ArrowRight', 1, 0],
  ['ArrowUp', 0, -1],
  ['ArrowDown', 0, 1],
]

export const KEY_TABLE: KeyBinding[] = [
  ...nudges.flatMap(([key, dx, dy]) => [
    { keys: [key], shift: false, action: { name: 'nudge', dx, dy } } as KeyBinding,
    { keys: [key], shift: true, action: { name: 'nudge', dx: dx * 10, dy: dy * 10 } } as KeyBinding,
  ]),
  // 1, 2, 3: the overlay modes, as their table gives them their keys.
  ...MODE_KEYS.map(({ key, name }): KeyBinding => ({ keys: [key], action: { name: 'mode', mode: name } })),
  { keys: [' '], action: { name: 'baseOnly' }, once: true },
  { keys: ['+', '='], action: { name: 'zoom', direction: 'in' } },
  { keys: ['-'], action: { name: 'zoom', direction: 'out' } },
  { keys: ['0'], action: { name: 'fit' } },
  { keys: ['['], action: { name: 'divider', steps: -1 } },
  { keys: [']'], action: { name: 'divider', steps: 1 } },
  { keys: ['o', 'O'], ctrl: true, shift: false, action: { name: 'open' }, once: true },
  { keys: ['z', 'Z'], ctrl: true, shift: false, action: { name: 'undo' }, once: true },
  // Documents: both slots a page pair on or back; the next pair the comparison of all pages found changed.
  { keys: ['PageDown'], ctrl: false, action: { name: 'page', by: 1 } },
  { keys: ['PageUp'], ctrl: false, action: { name: 'page', by: -1 } },
  { keys: ['j', 'J'], shift: false, action: { name: 'changedPage', by: 1 }, once: true },
  { keys: ['j', 'J'], shift: true, action: { name: 'changedPage', by: -1 }, once: true },
  // The review of the current region (N walks to it), and the list of all.
  { keys: ['c', 'C'], shift: false, action: { name: 'review', state: 'checked' }, once: true },
  { keys: ['x', 'X'], shift: false, action: { name: 'review', state: 'fix' }, once: true },
  { keys: ['m', 'M'], shift: false, action: { name: 'comment' }, once: true },
  { keys: ['l', 'L'], shift: false, action: { name: 'reviewList' }, once: true },
  { keys: ['?', 'F1'], action: { name: 'help' }, once: true },
  { keys: ['Escape'], action: { name: 'escape' }, once: true },
]

// The lines of the key overlay, in the table's order (N and Shift+N are
// the difference marks' own keys, handled beside the table, as is the
// Shift-drag that draws an ignore rectangle).
export const KEY_HELP: { keys: string; text: string }[] = [
  { keys: '← ↑ → ↓', text: '顶层移动 1 像素' },
  { keys: 'Shift + 方向键', text: '顶层移动 10 像素' },
  { keys: MODE_KEYS.map((m) => m.key).join(' / '), text: MODE_KEYS.map((m) => m.label).join(' / ') },
  { keys: '按住空格', text: '只看底图' },
  { keys: '+ / −', text: '放大 / 缩小' },
  { keys: '0', text: '适合窗口' },
  { keys: '[ / ]', text: '卷帘分界线左移 / 右移' },
  { keys: 'N / Shift+N', text: '下一处 / 上一处差异' },
  { keys: 'C', text: '当前差异标为已核对（再按一次恢复未核对）' },
  { keys: 'X', text: '当前差异标为需修改（再按一次恢复未核对）' },
  { keys: 'M', text: '编辑当前差异的备注（Enter 保留，Esc 放弃）' },
  { keys: 'L', text: '显示 / 隐藏复核列表' },
  // A drag, not a key: the rectangle the difference search leaves out.
  { keys: 'Shift + 拖动', text: '框选忽略区域（或点“框选忽略”后拖动）' },
  { keys: 'PageUp / PageDown', text: '文档上一页 / 下一页（两侧一起）' },
  { keys: 'J / Shift+J', text: '下一个 / 上一个有差异的页面（比较全部页面后）' },
  { keys: 'Ctrl+O', text: '打开本地文件' },
  { keys: 'Ctrl+Z', text: '撤销对齐' },
  { keys: '? / F1', text: '快捷键说明' },
  { keys: 'Esc', text: '关闭说明、取消对齐，或让控件交出焦点' },
]

// What has the keyboard focus, as far as the keys are concerned.
export type FocusKind = 'none' | 'text' | 'range' | 'button' | 'checkbox' | 'link'

// Input types that are pressed, not typed into; every other input is a text field.
const NOT_TEXT = new Set(['range', 'checkbox', 'radio', 'button', 'submit', 'reset', 'image', 'color', 'file'])

export function focusKind(target: EventTarget | null): FocusKind {
  if (!(target instanceof HTMLElement)) return 'none'
  if (target.isContentEditable) return 'text'
  const tag = target.tagName
  if (tag === 'TEXTAREA' || tag === 'SELECT') return 'text'
  if (tag === 'INPUT') {
    const type = (target as HTMLInputElement).type
    if (type === 'range') return 'range'
    if (type === 'checkbox' || type === 'radio') return 'checkbox'
    return NOT_TEXT.has(type) ? 'button' : 'text'
  }
  if (tag === 'BUTTON') return 'button'
  if (tag === 'A' && target.hasAttribute('href')) return 'link'
  return 'none'
}

// The keys each kind of focused control acts on by itself.
const CONTROL_KEYS: Record<Exclude<FocusKind, 'none' | 'text'>, Set<string>> = {
  range: new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']),
  button: new Set([' ', 'Enter']),
  checkbox: new Set([' ', 'Enter']),
  link: new Set(['Enter']),
}

export interface KeyInput {
  key: string
  ctrlKey: boolean
  shiftKey: boolean
  altKey: boolean
  metaKey: boolean
  repeat: boolean
  isComposing?: boolean
}

// 'repeat': the key is ours but held down; it is swallowed without acting again.
export type KeyOutcome = KeyAction | 'repeat' | null

export function resolveKey(event: KeyInput, focus: FocusKind, table: KeyBinding[] = KEY_TABLE): KeyOutcome {
  if (event.isComposing || event.altKey || event.metaKey) return null
  if (focus === 'text') return null
  if (focus !== 'none' && CONTROL_KEYS[focus].has(event.key)) return null
  const binding = table.find(
    (b) =>
      b.keys.includes(event.key) &&
      (b.ctrl ?? false) === event.ctrlKey &&
      (b.shift === undefined || b.shift === event.shiftKey),
  )
  if (!binding) return null
  if (event.repeat && binding.once) return 'repeat'
  return binding.action
}
