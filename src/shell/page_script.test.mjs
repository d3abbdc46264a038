// The injected page script, run as the shell injects it, against a stand-in
// for the shell's side of the bridge.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { frameCases } from '../../tests/shell/frames/cases.mjs'

const here = import.meta.dirname
const text = (path) => readFileSync(join(here, path), 'utf8')
// The script as the build joins it (generate_bridge.cmake): the protocol's
// names from their one source, then the parts in order, in one function.
const protocolFile = JSON.parse(text('bridge_protocol.json'))
const names = Object.fromEntries(protocolFile.map(({ name, value }) => [name, value]))
const parts = ['page_script/bridge.js', 'page_script/webkitgtk.js'].map(text)
const script = `'use strict';\nconst protocol = Object.freeze(${JSON.stringify(names)});\n${parts.join('\n')}`
const golden = (name) => new Uint8Array(readFileSync(join(here, '../../tests/shell/frames', `${name}.frame`)))

// Runs the script in a page of `origin`; `answer` plays the shell and gives
// the outcome, the form and the body of the answer to each posted call.
function load({ origin = { protocol: 'ornivo:', host: 'app' }, answer = () => ['resolve', 'json', 'null'] } = {}) {
  const posts = []
  const fetch = async (url, init) => {
    posts.push({ url, init })
    const [outcome, form, body] = answer(url, init)
    const bytes = typeof body === 'string' ? new TextEncoder().encode(body) : body
    const headers = { 'X-Ornivo-Outcome': outcome, 'X-Ornivo-Form': form }
    return {
      headers: { get: (name) => headers[name] ?? null },
      arrayBuffer: async () => bytes.slice().buffer,
      text: async () => new TextDecoder().decode(bytes),
    }
  }
  const window = { addEventListener() {} }
  new Function('window', 'location', 'fetch', script)(window, origin, fetch)
  return { window, posts }
}

describe('the page script', () => {
  it.each(frameCases.map((c) => [c.name, c]))('frames the call %s as the kept golden frame', async (name, c) => {
    const { window, posts } = load()
    await window.ornivo.invoke(c.command, c.args())
    expect(posts).toHaveLength(1)
    expect(posts[0].url).toBe('ornivo://app/__ornivo/invoke')
    expect(posts[0].init.method).toBe('POST')
    const body = posts[0].init.body
    expect(Array.from(body)).toEqual(Array.from(golden(name)))
    expect(posts[0].init.headers['X-Ornivo-Frame-Length']).toBe(String(body.length))
  })

  it('settles each call with the value the shell answered, in its form', async () => {
    const cases = [
      [['resolve', 'bytes', new Uint8Array([137, 80, 78, 71])], { ok: true, value: new Uint8Array([137, 80, 78, 71]) }],
      [['resolve', 'json', '{"a":[1,2]}'], { ok: true, value: { a: [1, 2] } }],
      [['reject', 'json', '{"message":"特征点不足"}'], { ok: false, value: { message: '特征点不足' } }],
      [['reject', 'json', '"Command x not found"'], { ok: false, value: 'Command x not found' }],
    ]
    for (const [answer, want] of cases) {
      const { window } = load({ answer: () => answer })
      const got = await window.ornivo.invoke('c', {}).then(
        (value) => ({ ok: true, value }),
        (value) => ({ ok: false, value }),
      )
      expect(got).toEqual(want)
      if (answer[1] === 'bytes') expect(got.value).toBeInstanceOf(Uint8Array)
    }
    // An answer without an outcome did not come from the bridge.
    const { window } = load({ answer: () => [null, 'json', '"x"'] })
    await expect(window.ornivo.invoke('c', {})).rejects.toThrow('the command bridge refused the call')
  })

  it('stays out of pages of any other origin', () => {
    for (const origin of [{ protocol: 'https:', host: 'app' }, { protocol: 'ornivo:', host: 'elsewhere' }]) {
      expect(load({ origin }).window.ornivo).toBeUndefined()
    }
  })
})
