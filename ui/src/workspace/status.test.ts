import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createStatus } from './status'

describe('showStatus', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('shows a plain message and hides it 3 s later, keeping the text', () => {
    const { status, showStatus } = createStatus()
    showStatus('图片处理完成')
    expect(status).toMatchObject({ text: '图片处理完成', visible: true, loading: false })
    vi.advanceTimersByTime(2999)
    expect(status.visible).toBe(true)
    vi.advanceTimersByTime(1)
    expect(status.visible).toBe(false)
    expect(status.text).toBe('图片处理完成')
    expect(status.timer).toBeNull()
  })

  it('gives a second message a full 3 s from its own call', () => {
    const { status, showStatus } = createStatus()
    showStatus('first')
    vi.advanceTimersByTime(2000)
    showStatus('second')
    expect(status.text).toBe('second')
    vi.advanceTimersByTime(2999)
    expect(status.visible).toBe(true)
    vi.advanceTimersByTime(1)
    expect(status.visible).toBe(false)
  })

  it('keeps a loading message with its spinner and cancels the pending hide', () => {
    const { status, showStatus } = createStatus()
    showStatus('first')
    vi.advanceTimersByTime(1000)
    showStatus('自动对齐中...', true)
    expect(status).toMatchObject({ text: '自动对齐中...', loading: true, visible: true, timer: null })
    vi.advanceTimersByTime(60_000)
    expect(status.visible).toBe(true)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('hides a message that replaced a loading one after 3 s', () => {
    const { status, showStatus } = createStatus()
    showStatus('正在处理图片...', true)
    showStatus('图片处理完成')
    expect(status.loading).toBe(false)
    vi.advanceTimersByTime(3000)
    expect(status.visible).toBe(false)
  })
})
