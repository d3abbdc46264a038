// The native host in its real window: the app's own origin, the command
// bridge, drops, pastes, navigation, zoom and how the process ends.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { App, Display, appBinary, helperBinary, repo, waitFor } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const releaseBinary = resolve(repo, process.env.ORNIVO_RELEASE ?? 'build/ornivo');
const dist = resolve(repo, 'ui/dist');
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The sample pair: page.png (the base) and scan.jpg, a scan-like copy of it
// that the engine registers onto it.
function samplePair() {
  const dir = mkdtempSync(join(tmpdir(), 'ornivo-pair-'));
  return new Promise((done, fail) =>
    execFile(resolve(repo, 'build/ornivo-sample-pair'), [dir], (error) => {
      if (error) return fail(error);
      done({
        dir,
        page: join(dir, 'page.png'),
        base64: (name) => readFileSync(join(dir, name)).toString('base64'),
      });
    }),
  );
}

// Page-side helpers, defined once per page.
const pageHelpers = `
  window.__t = {
    bytes(b64) { const s = atob(b64); const a = new Uint8Array(s.length); for (let i = 0; i < s.length; i++) a[i] = s.charCodeAt(i); return a; },
    async hex(bytes) { return Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)), (b) => b.toString(16).padStart(2, '0')).join(''); },
    async blankPng(w, h) {
      const canvas = new OffscreenCanvas(w, h);
      const g = canvas.getContext('2d');
      g.fillStyle = '#fff';
      g.fillRect(0, 0, w, h);
      return new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
    },
    settle(p) { return p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e })); },
  };`;

// Drags with the mouse from the screen point `from` onto the page point `to`
// (the page's window at `origin` on the screen), each move waited for, and
// lets go only once the page has seen the drag over that point: a drop lands
// where the target last answered the drag.
async function mouseDrag(app, from, to, origin) {
  const { display } = app;
  await app.run(`window.__dragAt = null;
    if (!window.__dragWatch) {
      window.__dragWatch = true;
      window.addEventListener('dragover', (e) => { if (e.isTrusted) window.__dragAt = [e.clientX, e.clientY]; }, true);
    }`);
  const screen = [to[0] + origin[0], to[1] + origin[1]];
  await display.x('xdotool', 'mousemove', '--sync', String(from[0]), String(from[1]));
  await display.x('xdotool', 'mousedown', '1');
  for (let i = 1; i <= 10; i++) {
    const x = Math.round(from[0] + ((screen[0] - from[0]) * i) / 10);
    const y = Math.round(from[1] + ((screen[1] - from[1]) * i) / 10);
    await display.x('xdotool', 'mousemove', '--sync', String(x), String(y));
  }
  // The source tells the target of a new position only once the target has
  // answered the last one: a pointer at rest may never be reported, so it is
  // nudged by a pixel until the page has seen it there.
  let at = null;
  let nudge = 0;
  try {
    await waitFor(`the page to see the drag at ${to}`, async () => {
      at = await app.run('return window.__dragAt');
      if (at && Math.abs(at[0] - to[0]) <= 1 && Math.abs(at[1] - to[1]) <= 1) return true;
      nudge = 1 - nudge;
      await display.x('xdotool', 'mousemove', '--sync', String(screen[0] + nudge), String(screen[1]));
      return false;
    });
  } catch (error) {
    error.message += ` (the page last saw it at ${at})`;
    throw error;
  } finally {
    await display.x('xdotool', 'mouseup', '1');
  }
}

// Starts an X helper that prints "ready" once it is up.
async function startHelper(display, args) {
  const child = display.spawn(helperBinary, args);
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await waitFor(`ornivo-test-x ${args[0]}`, () => out.includes('ready') || child.exitCode !== null, 10000);
  assert.equal(child.exitCode, null, `ornivo-test-x ${args[0]} ended early`);
  return child;
}

// User plus system CPU time of a process, in clock ticks.
function procCpuTicks(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

function exitOf(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child);
  return new Promise((done) => child.once('exit', () => done(child)));
}

// The child once it has ended, or null when it is still running after `ms`.
function exitWithin(child, ms) {
  let timer;
  const late = new Promise((done) => (timer = setTimeout(() => done(null), ms)));
  return Promise.race([exitOf(child), late]).finally(() => clearTimeout(timer));
}

// User plus system CPU time of a process and all its descendants (the web
// view's own processes), in clock ticks.
function treeCpuTicks(root) {
  const stats = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(') ') + 2).split(' ');
      stats.set(Number(entry), { parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // ended meanwhile
    }
  }
  let total = 0;
  const pending = [root];
  while (pending.length) {
    const pid = pending.pop();
    total += stats.get(pid)?.ticks ?? 0;
    for (const [child, stat] of stats) if (stat.parent === pid) pending.push(child);
  }
  return total;
}

// Waits until the process tree of `pid` has done some work (`busyTicks` of
// CPU time, when asked for) and then used no CPU for `quietMs`: the only sign
// of the page's progress that a build without automation gives.
// With `pacing`, a tree that never goes quiet is waited for only until the
// timeout: the wait then only spaces out the keys, and what follows checks
// the outcome.
async function treeSettles(pid, what, { busyTicks = 0, quietMs = 1000, timeoutMs = 30000, pacing = false } = {}) {
  const start = treeCpuTicks(pid);
  if (busyTicks > 0) await waitFor(`${what} to start`, () => treeCpuTicks(pid) - start >= busyTicks, timeoutMs);
  let last = treeCpuTicks(pid);
  let since = Date.now();
  const settled = waitFor(`${what} to finish`, () => {
    const now = treeCpuTicks(pid);
    if (now !== last) [last, since] = [now, Date.now()];
    return Date.now() - since >= quietMs;
  }, timeoutMs, 100);
  if (pacing) await settled.catch(() => {});
  else await settled;
}

// Makes a stand-in the display's default handler of web and mail addresses;
// it appends each address it is asked to open to the returned log file.
function installOpener(display) {
  const log = join(display.home, 'opened.log');
  const script = join(display.home, 'opener');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const apps = join(display.home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(display.home, 'config'), { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel', 'file'].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    join(apps, 'ornivo-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Opener\nNoDisplay=true\nExec=${script} %u\nMimeType=${schemes.join(';')};text/plain;\n`,
  );
  writeFileSync(
    join(display.home, 'config', 'mimeapps.list'),
    `[Default Applications]\n${[...schemes, 'text/plain'].map((m) => `${m}=ornivo-test-opener.desktop`).join('\n')}\n`,
  );
  return () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}

describe('the application window', { timeout: 240000 }, () => {
  let app;
  let pair;
  let opened;
  let display;

  before(async () => {
    pair = await samplePair();
    display = await Display.start();
    opened = installOpener(display);
    app = await App.start({ display });
    await app.run(pageHelpers);
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
    if (pair) rmSync(pair.dir, { recursive: true, force: true });
  });

  it('is titled Ornivo, whatever the page calls itself, with a 900×720 client area and focus', async () => {
    const id = await app.windowId();
    const geometry = await app.display.x('xdotool', 'getwindowgeometry', id);
    assert.match(geometry, /Geometry: 900x720\b/);
    assert.deepEqual(await app.run('return [innerWidth, innerHeight, devicePixelRatio]'), [900, 720, 1]);
    assert.equal((await app.display.x('xdotool', 'getwindowfocus')).trim(), id);

    await app.run('document.title = "Something else"');
    await sleep(300); // time for a title change that must not happen
    assert.equal((await app.display.x('xdotool', 'getwindowname', id)).trim(), 'Ornivo');
  });

  it('carries the identity com.ornivo.app as its window class, as the desktop entry expects', async () => {
    const id = await app.windowId();
    // WM_CLASS: the instance name and the class, each searched exactly.
    for (const field of ['--classname', '--class']) {
      const found = await app.display.x('xdotool', 'search', '--onlyvisible', field, '^com\\.ornivo\\.app$').catch(() => '');
      assert.deepEqual(found.trim().split('\n').filter(Boolean), [id], field);
    }
  });

  it('shows the 32×32 window icon made from icons/32x32.png', async () => {
    const id = await app.windowId();
    const lines = (await app.display.x(helperBinary, 'icon', id)).trim().split('\n');
    assert.equal(lines[0], '32 32', 'one 32 by 32 icon');
    assert.equal(lines.length, 2, 'and no other');
    const shown = lines[1].split(' ').map((v) => parseInt(v, 16) >>> 0);
    // The drawing, decoded by the page: non-premultiplied RGBA, row by row.
    const rgba = await app.runAsync(
      `const bitmap = await createImageBitmap(new Blob([__t.bytes(args[0])], { type: 'image/png' }),
        { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = canvas.getContext('2d');
      g.drawImage(bitmap, 0, 0);
      return [bitmap.width, bitmap.height, Array.from(g.getImageData(0, 0, bitmap.width, bitmap.height).data)];`,
      readFileSync(resolve(repo, 'icons/32x32.png')).toString('base64'),
    );
    assert.deepEqual(rgba.slice(0, 2), [32, 32]);
    let worst = 0;
    for (let i = 0; i < 32 * 32; i++) {
      const [r, g, b, a] = rgba[2].slice(4 * i, 4 * i + 4);
      const v = shown[i];
      const got = [(v >>> 16) & 255, (v >>> 8) & 255, v & 255, v >>> 24];
      assert.equal(got[3], a, `alpha of pixel ${i}`);
      if (a === 255) assert.deepEqual(got.slice(0, 3), [r, g, b], `colour of opaque pixel ${i}`);
      // The canvas keeps colours premultiplied: translucent pixels lose precision.
      else if (a > 0) for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(got[c] - [r, g, b][c]) * (a / 255));
    }
    assert.ok(worst <= 2, `translucent colours differ by up to ${worst.toFixed(2)} (alpha-weighted)`);
  });

  it('serves the embedded files, unknown paths as the entry page, byte for byte as built', async () => {
    const entry = readFileSync(join(dist, 'index.html'));
    const script = /src="(\/assets\/index-[A-Za-z0-9_-]+\.js)"/.exec(entry.toString())?.[1];
    const style = /href="(\/assets\/index-[A-Za-z0-9_-]+\.css)"/.exec(entry.toString())?.[1];
    assert.ok(script && style, 'ui/dist/index.html names its script and style sheet');
    const file = (path) => readFileSync(join(dist, path));
    const cases = [
      ['/', entry, 'text/html'],
      ['/index.html', entry, 'text/html'],
      ['/index.html/', entry, 'text/html'],
      ['/index', entry, 'text/html'],
      ['/Index.html', entry, 'text/html'],
      ['/settings', entry, 'text/html'],
      ['/assets/missing.js', entry, 'text/html'],
      [script, file(script), 'text/javascript'],
      [style, file(style), 'text/css'],
      [style.replace('/assets/', '/%61ssets/'), file(style), 'text/css'],
      ['/favicon.svg', file('favicon.svg'), 'image/svg+xml'],
      ['/favicon.svg/', file('favicon.svg'), 'image/svg+xml'],
    ];
    const served = await app.runAsync(
      `const out = [];
      for (const path of args[0]) {
        const r = await fetch(path, { cache: 'no-store' });
        const bytes = new Uint8Array(await r.arrayBuffer());
        out.push({ path, status: r.status, type: r.headers.get('content-type'),
          csp: r.headers.get('content-security-policy'), hash: await __t.hex(bytes), size: bytes.length });
      }
      return out;`,
      cases.map(([path]) => path),
    );
    served.forEach((got, i) => {
      const [path, bytes, type] = cases[i];
      assert.deepEqual(
        { path: got.path, status: got.status, type: got.type, csp: got.csp, size: got.size, hash: got.hash },
        { path, status: 200, type, csp: null, size: bytes.length, hash: sha256(bytes) },
        `${path}: compared with ui/dist, which must be the interface build inside the executable`,
      );
    });
    // The module script ran: the workspace is on the page.
    assert.equal(await app.run('return !!document.querySelector(".upload-box")'), true);
  });

  describe('align_images through the command bridge', () => {
    it('answers a real pair with a PNG of the base size; other calls and the window thread go on meanwhile', async (t) => {
      const r = await app.runAsync(
        `const base = __t.bytes(args[0]);
        const compare = __t.bytes(args[1]);
        let settled = false;
        const call = __t.settle(window.ornivo.invoke('align_images', { baseImgBytes: base, compareImgBytes: compare }))
          .finally(() => { settled = true; });
        const started = performance.now();
        // A small call made meanwhile runs beside it and is answered first.
        const order = [];
        call.then(() => order.push('pair'));
        const white = await __t.blankPng(320, 240);
        const small = __t.settle(window.ornivo.invoke('align_images', { baseImgBytes: white, compareImgBytes: white }))
          .then((a) => { order.push('blank'); return a; });

        let lastTick = performance.now(), maxTimerGap = 0;
        const ticker = setInterval(() => {
          const now = performance.now();
          maxTimerGap = Math.max(maxTimerGap, now - lastTick);
          lastTick = now;
        }, 10);
        let lastFrame = null, maxFrameGap = 0, frames = 0;
        const frame = (time) => {
          if (lastFrame !== null) maxFrameGap = Math.max(maxFrameGap, time - lastFrame);
          lastFrame = time;
          frames++;
          if (!settled) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);

        // Round trips that need the window's thread: an asset and a call
        // that the dispatcher turns down there.
        const trips = [];
        const tripper = (async () => {
          while (!settled) {
            const begin = performance.now();
            const asset = await fetch('/favicon.svg', { cache: 'no-store' });
            await asset.arrayBuffer();
            const refused = await __t.settle(window.ornivo.invoke('ping', {}));
            if (refused.ok || refused.e !== 'Command ping not found') throw new Error('unexpected answer to ping');
            if (!settled) trips.push(performance.now() - begin);
          }
        })();

        const answer = await call;
        const took = performance.now() - started;
        const smallAnswer = await small;
        clearInterval(ticker);
        await tripper;
        if (!answer.ok) return { failure: answer.e };
        const png = answer.v;
        const bitmap = await createImageBitmap(new Blob([png], { type: 'image/png' }));
        const sorted = trips.slice().sort((a, b) => a - b);
        return {
          order, smallAnswer,
          isBytes: png instanceof Uint8Array,
          head: Array.from(png.subarray(0, 8)),
          tail: new TextDecoder().decode(png.subarray(png.length - 8, png.length - 4)),
          size: [bitmap.width, bitmap.height],
          took, maxTimerGap, maxFrameGap, frames,
          trips: trips.length, tripMedian: sorted[sorted.length >> 1], tripMax: sorted[sorted.length - 1],
        };`,
        pair.base64('page.png'),
        pair.base64('scan.jpg'),
      );
      assert.equal(r.failure, undefined, `alignment failed: ${JSON.stringify(r.failure)}`);
      assert.equal(r.isBytes, true);
      assert.deepEqual(r.head, [137, 80, 78, 71, 13, 10, 26, 10]);
      assert.equal(r.tail, 'IEND');
      assert.deepEqual(r.size, [874, 1240]);
      assert.deepEqual(r.smallAnswer, { ok: false, e: { message: '特征点不足' } });
      assert.deepEqual(r.order, ['blank', 'pair'], 'overlapping calls are answered as they finish');
      // Served assets and answered calls while the alignment ran: the
      // alignment does not hold the window's thread.
      assert.ok(r.trips >= 3, `only ${r.trips} round trips while the alignment ran`);
      t.diagnostic(
        `alignment ${r.took.toFixed(0)} ms; max timer gap ${r.maxTimerGap.toFixed(1)} ms; ` +
          `max frame gap ${r.maxFrameGap.toFixed(1)} ms over ${r.frames} frames; ` +
          `${r.trips} window-thread round trips, median ${r.tripMedian?.toFixed(1)} ms, max ${r.tripMax?.toFixed(1)} ms`,
      );
    });

    it('engine failures arrive as a record with only the message', async () => {
      const cases = [
        ['two blank white images', 'blank', '特征点不足'],
        ['two blank images and extra members', 'blank-extra', '特征点不足'],
        ['bytes that are no image', 'garbage', '无法解码图片'],
        // The decoder's own reaction to no bytes at all is passed through.
        ['two empty arrays', 'empty', (text) => text.length > 0 && text !== '无法解码图片'],
      ];
      const answers = await app.runAsync(
        `const white = await __t.blankPng(320, 240);
        const payloads = {
          blank: { baseImgBytes: white, compareImgBytes: white },
          'blank-extra': { compareImgBytes: white, note: 'ignored', baseImgBytes: white, more: [1, 2, 3] },
          garbage: { baseImgBytes: [1, 2, 3, 4], compareImgBytes: white },
          empty: { baseImgBytes: [], compareImgBytes: [] },
        };
        const out = [];
        for (const name of args[0]) out.push(await __t.settle(window.ornivo.invoke('align_images', payloads[name])));
        return out;`,
        cases.map(([, name]) => name),
      );
      answers.forEach((answer, i) => {
        const [name, , text] = cases[i];
        assert.equal(answer.ok, false, name);
        assert.deepEqual(Object.keys(answer.e ?? {}), ['message'], `${name}: ${JSON.stringify(answer.e)}`);
        if (typeof text === 'string') assert.equal(answer.e.message, text, name);
        else assert.ok(text(answer.e.message), `${name}: ${answer.e.message}`);
      });
    });

    it('undecodable arguments arrive as a plain string naming the key', async () => {
      const missingBase =
        'invalid args `baseImgBytes` for command `align_images`: command align_images missing required key baseImgBytes';
      const prefix = (key) => `invalid args \`${key}\` for command \`align_images\`: `;
      const long = (bad) => [...Array.from({ length: 99 }, (_, i) => i), bad];
      const cases = [
        ['no keys', {}, missingBase],
        ['only compareImgBytes', { compareImgBytes: [1, 2, 3] }, missingBase],
        ['base missing, compare malformed', { compareImgBytes: 'x' }, missingBase],
        ['an array instead of an object', [1, 2, 3], missingBase],
        ['a string instead of an object', 'baseImgBytes', missingBase],
        ['base element 256', { baseImgBytes: [1, 256], compareImgBytes: [1] }, prefix('baseImgBytes')],
        ['base element -1, compare too', { baseImgBytes: [-1], compareImgBytes: [-1] }, prefix('baseImgBytes')],
        ['compare element 1.5', { baseImgBytes: [1], compareImgBytes: [1.5] }, prefix('compareImgBytes')],
        ['compare element a string', { baseImgBytes: [1], compareImgBytes: ['1'] }, prefix('compareImgBytes')],
        ['compare not an array', { baseImgBytes: [1], compareImgBytes: 7 }, prefix('compareImgBytes')],
        ['compare missing', { baseImgBytes: [1, 2] }, prefix('compareImgBytes')],
        ['long base array ending in 256', { baseImgBytes: long(256), compareImgBytes: [1] }, prefix('baseImgBytes')],
        ['long compare array ending in 3.25', { baseImgBytes: [1], compareImgBytes: long(3.25) }, prefix('compareImgBytes')],
      ];
      const answers = await app.runAsync(
        `const out = [];
        for (const payload of args[0]) out.push(await __t.settle(window.ornivo.invoke('align_images', payload)));
        return out;`,
        cases.map(([, payload]) => payload),
      );
      answers.forEach((answer, i) => {
        const [name, , text] = cases[i];
        assert.equal(answer.ok, false, name);
        assert.equal(typeof answer.e, 'string', `${name}: ${JSON.stringify(answer.e)}`);
        if (text === missingBase) assert.equal(answer.e, text, name);
        else assert.ok(answer.e.startsWith(text) && answer.e.length > text.length, `${name}: ${answer.e}`);
      });
      // The "compare missing" reason is the missing-key text for that key.
      assert.equal(answers[10].e, `${prefix('compareImgBytes')}command align_images missing required key compareImgBytes`);
    });

    it('names that are not exactly align_images are rejected as not found', async () => {
      const names = ['align_imagesX', 'Align_images', 'ALIGN_IMAGES', 'align_images ', ' align_images', 'align-images', ''];
      const answers = await app.runAsync(
        `const white = await __t.blankPng(64, 64);
        const out = [];
        for (const name of args[0])
          out.push(await __t.settle(window.ornivo.invoke(name, { baseImgBytes: white, compareImgBytes: white })));
        return out;`,
        names,
      );
      answers.forEach((answer, i) =>
        assert.deepEqual(answer, { ok: false, e: `Command ${names[i]} not found` }, JSON.stringify(names[i])),
      );
    });

    it('a call frame that announces a huge length takes no memory ahead of what arrives', async () => {
      const pid = (await app.display.x('xdotool', 'getwindowpid', await app.windowId())).trim();
      const peakKiB = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
      const before = peakKiB();
      // Four tiny frames at once, each announcing 1 GiB.
      const answers = await app.runAsync(
        `return Promise.all([0, 1, 2, 3].map(() =>
          fetch('ornivo://app/__ornivo/invoke', {
            method: 'POST',
            headers: { 'X-Ornivo-Frame-Length': String(2 ** 30) },
            body: new Uint8Array([79, 82, 78, 49, 0]),
          }).then((r) => r.headers.get('X-Ornivo-Outcome'))));`,
      );
      assert.deepEqual(answers, ['reject', 'reject', 'reject', 'reject']);
      const grewMiB = (peakKiB() - before) / 1024;
      assert.ok(grewMiB < 200, `the host's peak memory grew by ${grewMiB.toFixed(0)} MiB`);
    });
  });

  it('a file dragged onto a slot reaches the page at once, its bytes after; a drop elsewhere changes nothing', async (t) => {
    const scan = join(pair.dir, 'scan.jpg');
    const source = await startHelper(app.display, ['drag', scan]);
    t.after(() => source.kill());
    await app.run(`window.__stay = 'drop'; window.__drops = []; window.__dropped = null; window.__refused = 0;
      // The page script's own dragleave: a drop that no element took is over.
      window.addEventListener('dragleave', (e) => { if (!e.isTrusted) window.__refused++; }, true);
      window.addEventListener('drop', (e) => {
        window.__drops.push({
          target: e.target.closest('.upload-box') ? 'slot' : e.target.tagName,
          files: Array.from(e.dataTransfer.files, (f) => [f.name, f.size, f.type]),
          pending: e.ornivoFile instanceof Promise });
        e.ornivoFile?.then((f) => { window.__dropped = [f.name, f.size, f.type]; });
      });`);
    const box = await app.run(
      'const r = document.querySelectorAll(".upload-box")[1].getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2].map(Math.round)',
    );
    const header = await app.run(
      // Its right end: the drag source's window covers the top left corner.
      'const r = document.querySelector("header").getBoundingClientRect(); return [r.right - 40, r.y + r.height / 2].map(Math.round)',
    );
    // The source window sits at the top left, above the Ornivo window at (0, 0).
    const id = await app.windowId();
    const origin = (await app.display.x('xdotool', 'getwindowgeometry', id)).match(/Position: (\d+),(\d+)/).slice(1).map(Number);

    await mouseDrag(app, [60, 60], header, origin);
    await waitFor('the refused drop to end', () => app.run('return window.__refused > 0'));
    assert.deepEqual(await app.run('return [window.__stay, location.href, window.__drops]'), [
      'drop',
      'ornivo://app/index.html',
      [],
    ]);

    await mouseDrag(app, [60, 60], box, origin);
    const drops = await waitFor('the drop event', () => app.run('return window.__drops.length && window.__drops'));
    assert.deepEqual(drops, [{ target: 'slot', files: [], pending: true }]);
    assert.deepEqual(await waitFor('the dropped file', () => app.run('return window.__dropped')),
      ['scan.jpg', readFileSync(scan).length, 'image/jpeg']);
    // The workspace took it into the compare slot, and the page stayed. The
    // intake runs in a worker that a loaded machine may hold up for a while.
    await waitFor('the compare preview', () => app.run('return !!document.querySelectorAll(".upload-box")[1].querySelector("img")'), 60000);
    assert.deepEqual(await app.run('return [window.__stay, location.href]'), ['drop', 'ornivo://app/index.html']);
  });

  it('a real Ctrl+V hands the clipboard image to the page', async (t) => {
    const clip = await startHelper(app.display, ['clip', pair.page]);
    t.after(() => clip.kill());
    await app.run(`window.__pastes = [];
      window.addEventListener('paste', (e) => {
        const files = Array.from(e.clipboardData ? e.clipboardData.items : [])
          .filter((i) => i.kind === 'file').map((i) => i.getAsFile());
        window.__pastes.push(files);
        for (const f of files) f.arrayBuffer().then(async (b) => { f.hash = await __t.hex(b); });
      });`);
    const preview = 'return document.querySelector(".upload-box.active-box img")?.src ?? ""';
    const shown = await app.run(preview);
    const id = await app.windowId();
    await app.display.x('xdotool', 'windowfocus', '--sync', id);
    await app.display.x('xdotool', 'key', 'ctrl+v');
    const files = await waitFor('a paste with the image', () =>
      app.run(`const f = window.__pastes.flat().find((f) => f.hash);
        return f && [f.type, f.size, f.hash, window.__pastes.length]`),
    );
    const png = readFileSync(pair.page);
    assert.deepEqual(files.slice(0, 3), ['image/png', png.length, sha256(png)]);
    // The workspace's own paste handler put it into the active slot.
    await waitFor('a new preview in the active slot', async () => {
      const src = await app.run(preview);
      return src !== shown && src.startsWith('blob:');
    });
  });

  it('neither Ctrl+wheel nor Ctrl+plus/minus zooms the page', async () => {
    const id = await app.windowId();
    await app.run(`window.__input = { wheel: 0, plain: 0, keys: [] };
      window.addEventListener('wheel', (e) => { if (e.ctrlKey) window.__input.wheel++; else window.__input.plain++; }, { capture: true, passive: true });
      window.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key !== 'Control') window.__input.keys.push(e.key); }, true);`);
    const measure = 'return [devicePixelRatio, visualViewport.scale, innerWidth, innerHeight, document.documentElement.clientWidth]';
    const before = await app.run(measure);
    assert.deepEqual(before.slice(0, 4), [1, 1, 900, 720]);
    const header = await app.run(
      'const r = document.querySelector("header").getBoundingClientRect(); return [r.right - 5, r.y + r.height / 2].map(Math.round)',
    );
    await app.display.x('xdotool', 'windowfocus', '--sync', id);
    await app.display.x('xdotool', 'mousemove', '--window', id, String(header[0]), String(header[1]));
    // The first scrolls of a freshly arrived pointer can get lost on the way
    // (X input's scroll valuators start without a baseline): scroll plainly
    // until the page sees it.
    const pageSaw = (what, expression) => waitFor(what, () => app.run(`return ${expression}`), 3000).then(() => true, () => false);
    await waitFor('plain wheel events in the page', async () => {
      await app.display.x('xdotool', 'click', '5');
      return pageSaw('a plain wheel event', 'window.__input.plain > 0');
    }, 10000);
    await app.display.x('xdotool', 'keydown', 'ctrl');
    let wheels = 0;
    for (const button of ['4', '4', '4', '5', '4', '4']) {
      await app.display.x('xdotool', 'click', button);
      wheels++;
      await pageSaw(`Ctrl+wheel event ${wheels}`, `window.__input.wheel >= ${wheels}`);
    }
    await app.display.x('xdotool', 'keyup', 'ctrl');
    const plus = ['ctrl+plus', 'ctrl+equal', 'ctrl+KP_Add', 'ctrl+shift+plus', 'ctrl+plus'];
    for (const key of plus) await app.display.x('xdotool', 'key', key);
    await pageSaw('the Ctrl+plus keys', `window.__input.keys.length >= ${plus.length}`);
    await sleep(800); // time for a zoom that must not happen
    const input = await app.run('return window.__input');
    assert.ok(input.wheel >= 6, `the page saw ${input.wheel} Ctrl+wheel events`);
    assert.ok(input.keys.length >= 5, `the page saw ${JSON.stringify(input.keys)}`);
    assert.deepEqual(await app.run(measure), before);
    // Minus alone would undo a zoom: it is checked on its own.
    const minus = ['ctrl+minus', 'ctrl+KP_Subtract', 'ctrl+minus'];
    for (const key of minus) await app.display.x('xdotool', 'key', key);
    await pageSaw('the Ctrl+minus keys', `window.__input.keys.length >= ${plus.length + minus.length}`);
    await sleep(800); // time for a zoom that must not happen
    assert.deepEqual(await app.run(measure), before);
  });

  it('stays on its own page when a script, a link or a form points elsewhere', async () => {
    const cases = [
      ['location.href = https', `location.href = 'https://example.com/'`],
      ['location.assign http', `location.assign('http://127.0.0.1:9/')`],
      ['a link click', `const a = document.createElement('a'); a.href = 'https://example.com/x'; document.body.append(a); a.click(); a.remove();`],
      ['a link to a local file', `const a = document.createElement('a'); a.href = 'file:///etc/hostname'; document.body.append(a); a.click(); a.remove();`],
      ['a form post', `const f = document.createElement('form'); f.method = 'post'; f.action = 'https://example.com/form'; document.body.append(f); f.submit();`],
      ['window.open', `window.__opened = window.open('https://example.com/', '_blank');`],
    ];
    for (const [name, script] of cases) {
      const mark = `nav-${Math.random()}`;
      await app.run(`window.__stay = arguments[0]; ${script}`, mark);
      await sleep(1200); // time for a navigation that must not happen
      assert.deepEqual(
        await app.run('return [window.__stay, location.href, !!document.querySelector(".upload-box")]'),
        [mark, 'ornivo://app/index.html', true],
        name,
      );
    }
    assert.equal(await app.run('return window.__opened ?? null'), null);
    assert.deepEqual(opened(), [], 'nothing went to the default handler');
  });

  it('hands web and mail links that ask for a new window, or a Ctrl+click, to the default handler once', async () => {
    const id = await app.windowId();
    // A big link in a fixed place, for real clicks.
    const link = await app.run(`const a = document.createElement('a');
      a.id = 'test-link';
      a.textContent = 'link';
      a.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;height:100px;display:block;z-index:9999;background:#ff0';
      document.body.append(a);
      window.__stay = 'links';
      window.__clicks = 0;
      document.addEventListener('click', (e) => { if (e.isTrusted) window.__clicks++; }, true);
      return [400, 350];`);
    const setLink = (href, target) =>
      app.run('const a = document.getElementById("test-link"); a.href = arguments[0]; a.target = arguments[1];', href, target);
    // Each click lands a little apart from the last, so that no two make a double click.
    let clicks = 0;
    const click = async (modifier) => {
      const x = link[0] - 95 + 20 * clicks++;
      await app.display.x('xdotool', 'mousemove', '--window', id, String(x), String(link[1]));
      if (modifier) await app.display.x('xdotool', 'keydown', modifier);
      await app.display.x('xdotool', 'click', '1');
      if (modifier) await app.display.x('xdotool', 'keyup', modifier);
      await waitFor(`click ${clicks} in the page`, () => app.run(`return window.__clicks >= ${clicks}`));
    };
    const cases = [
      // [what, href, target, modifier key, handed out]
      ['a plain click', 'https://example.com/plain', '', '', false],
      ['a click on a new-window link', 'https://example.com/blank', '_blank', '', true],
      ['a Ctrl+click', 'https://example.com/ctrl', '', 'ctrl', true],
      ['a Shift+click', 'http://example.com/shift', '', 'shift', true],
      ['a Ctrl+click on a new-window link', 'https://example.com/ctrl-blank', '_blank', 'ctrl', true],
      ['a new-window mail link', 'mailto:someone@example.com', '_blank', '', true],
      ['a new-window link to a local file', 'file:///etc/hostname', '_blank', '', false],
      ['a Ctrl+click on a local file', 'file:///etc/hostname', '', 'ctrl', false],
    ];
    await app.display.x('xdotool', 'windowfocus', '--sync', id);
    for (const [, href, target, modifier] of cases) {
      await setLink(href, target);
      await click(modifier);
    }
    // A page script that opens a window on a real click.
    await app.run(`const a = document.getElementById('test-link');
      a.removeAttribute('href');
      a.removeAttribute('target');
      a.onclick = (e) => { e.preventDefault(); window.__opened = window.open('https://example.com/script'); };`);
    await click('');
    const expected = [...cases.filter((c) => c[4]).map((c) => c[1]), 'https://example.com/script'].sort();
    await waitFor('the default handler', () => opened().length >= expected.length, 10000).catch(() => {});
    await sleep(1500); // time for a second, unwanted opening
    assert.deepEqual(opened().sort(), expected);
    assert.deepEqual(await app.run('return [window.__stay, location.href, window.__opened ?? null]'), [
      'links',
      'ornivo://app/index.html',
      null,
    ]);
    await app.run('document.getElementById("test-link").remove()');
  });
});

describe('how the process ends', { timeout: 180000 }, () => {
  let display;
  let work;
  // A chooser's first window can be gone by the time it is focused (it is
  // replaced while it maps, under load): focus whichever chooser is showing.
  const focusChooser = (first, chooser) => {
    let window = first;
    return waitFor('a file chooser to take the focus', async () => {
      window = window ?? (await chooser());
      if (!window) return false;
      try {
        await display.x('xdotool', 'windowfocus', '--sync', window);
        return true;
      } catch {
        window = undefined;
        return false;
      }
    }, 10000);
  };

  before(async () => {
    display = await Display.start();
    work = mkdtempSync(join(tmpdir(), 'ornivo-exit-'));
  });
  after(async () => {
    await display?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('closing the window while alignments run ends the process at once with 0', async (t) => {
    // WebKitWebDriver starts the application; a wrapper records its exit status.
    const status = join(work, 'status');
    const wrapper = join(work, 'ornivo-wrapped');
    writeFileSync(wrapper, `#!/bin/sh\n'${appBinary}' "$@"\necho $? > '${status}.tmp'\nmv '${status}.tmp' '${status}'\n`);
    chmodSync(wrapper, 0o755);
    const pair = await samplePair();
    t.after(() => rmSync(pair.dir, { recursive: true, force: true }));
    const app = await App.start({ display, binary: wrapper });
    try {
      await app.run(pageHelpers);
      // Three alignments of the sample pair: several times longer, together,
      // than the wait for the exit below allows.
      await app.run(
        `const base = __t.bytes(arguments[0]), compare = __t.bytes(arguments[1]);
        window.__settled = 0;
        for (let i = 0; i < 3; i++)
          window.ornivo.invoke('align_images', { baseImgBytes: base, compareImgBytes: compare })
            .finally(() => window.__settled++);`,
        pair.base64('page.png'),
        pair.base64('scan.jpg'),
      );
      const id = await app.windowId();
      const pid = (await display.x('xdotool', 'getwindowpid', id)).trim();
      // Wait until the host is busy aligning (its own CPU time grows).
      const cpu = () => procCpuTicks(pid);
      const idle = cpu();
      await waitFor('the alignments to run', () => cpu() - idle > 50, 20000);
      assert.equal(await app.run('return window.__settled'), 0, 'an alignment ended before the window was closed');

      const closed = Date.now();
      await display.x(helperBinary, 'close', id);
      await waitFor('the process to end', () => existsSync(status), 8000);
      const took = Date.now() - closed;
      assert.equal(readFileSync(status, 'utf8').trim(), '0');
      assert.equal(existsSync(`/proc/${pid}`), false);
      t.diagnostic(`process ended ${took} ms after the close request`);
    } finally {
      await app.stop();
    }
  });

  // Whether the window shows "✨ 自动对齐" enabled: its gradient at full
  // opacity; disabled, the header's grey shows through (blue at most ~190),
  // and hovered it stays above 225 too.
  const alignButtonEnabled = async (id) => {
    const text = await display.x(helperBinary, 'colours', id, '80');
    let pixels = 0;
    for (const line of text.trim().split('\n')) {
      const [hex, count] = line.split(' ');
      const [r, g, b] = [0, 2, 4].map((at) => parseInt(hex.slice(at, at + 2), 16));
      if (b >= 225 && r < 150 && g < 110) pixels += Number(count);
    }
    return pixels >= 200;
  };

  // Keys held for a moment, as a person presses them. A release sent in the
  // same instant as its press can reach a widget the press has only just made
  // (the chooser's name field, for Ctrl+L) before GTK has realised it, and GTK
  // says so on stderr.
  const pressLikeAPerson = async (keys) => {
    await display.x('xdotool', 'keydown', keys);
    await sleep(100);
    await display.x('xdotool', 'keyup', keys);
  };

  // build/ornivo started directly (WebDriver cannot drive it), with its window.
  const startRelease = async (t) => {
    const child = display.spawn(releaseBinary, []);
    t.after(() => child.kill('SIGKILL'));
    let text = '';
    child.stderr.on('data', (d) => (text += d));
    const id = await waitFor('the Ornivo window', async () =>
      (await display.x('xdotool', 'search', '--onlyvisible', '--name', '^Ornivo$').catch(() => '')).trim().split('\n')[0],
    15000);
    return { child, id, stderr: () => text };
  };

  it('ornivo (without automation) opens its window and exits with 0 when it is closed', async (t) => {
    const { child, id, stderr } = await startRelease(t);
    assert.match(await display.x('xdotool', 'getwindowgeometry', id), /Geometry: 900x720\b/);
    assert.equal((await display.x('xdotool', 'getwindowpid', id)).trim(), String(child.pid));
    await display.x(helperBinary, 'close', id);
    const ended = await exitWithin(child, 10000);
    assert.ok(ended, 'ornivo did not end after its window was closed');
    assert.deepEqual([child.exitCode, child.signalCode], [0, null], stderr());
  });

  it('ornivo aligning pasted images ends with 0 when its window is closed meanwhile', async (t) => {
    const pair = await samplePair();
    t.after(() => rmSync(pair.dir, { recursive: true, force: true }));
    const { child, id, stderr } = await startRelease(t);
    const clip = await startHelper(display, ['clip', pair.page]);
    t.after(() => clip.kill());
    const cpu = () => procCpuTicks(child.pid);

    // The user's way: paste the base, paste the compare, then the align
    // button, the first control of the page, from the keyboard.
    await treeSettles(child.pid, 'the page to load');
    await display.x('xdotool', 'windowfocus', '--sync', id);
    for (const slot of ['base', 'compare']) {
      await display.x('xdotool', 'key', 'ctrl+v');
      await treeSettles(child.pid, `the pasted image to be flattened into the ${slot} slot`, { busyTicks: 5 });
    }
    // A disabled button is skipped by Tab: wait until it shows enabled, that
    // is once both intakes have placed their images.
    await waitFor('the align button to be enabled', async () => alignButtonEnabled(id), 60000, 250);
    const idle = cpu();
    await display.x('xdotool', 'key', 'Tab');
    await display.x('xdotool', 'key', 'Return');
    // Only an alignment makes the host itself busy; the page runs elsewhere.
    await waitFor('the alignment to run in the host', () => cpu() - idle > 50, 20000);

    const closed = Date.now();
    await display.x(helperBinary, 'close', id);
    const ended = await exitWithin(child, 8000);
    assert.ok(ended, 'ornivo did not end after its window was closed');
    assert.deepEqual([child.exitCode, child.signalCode], [0, null], stderr());
    t.diagnostic(`process ended ${Date.now() - closed} ms after the close request`);
  });

  // The page cannot set a chooser's folder; the shell opens each chooser in
  // the folder of the last chosen file. A name typed alone is looked up in the
  // chooser's folder, so the second chooser takes "scan.jpg" only if it
  // opened beside page.png.
  it('the file chooser opens in the folder of the last chosen file', async (t) => {
    const pair = await samplePair();
    t.after(() => rmSync(pair.dir, { recursive: true, force: true }));
    const { child, id, stderr } = await startRelease(t);
    await treeSettles(child.pid, 'the page to load');
    const chooser = async () =>
      (await display.x('xdotool', 'search', '--onlyvisible', '--classname', '^com\\.ornivo\\.app$').catch(() => ''))
        .trim()
        .split('\n')
        .filter((w) => w && w !== id)[0];
    // The slot's "📂 打开本地文件" from the keyboard: the next control, Return, until a chooser opens.
    const openChooser = async (what) => {
      await display.x('xdotool', 'windowfocus', '--sync', id);
      for (let control = 0; control < 12; control++) {
        await display.x('xdotool', 'key', 'Tab');
        await display.x('xdotool', 'key', 'Return');
        const opened = await waitFor(what, chooser, 3000).catch(() => null);
        if (opened) return opened;
      }
      throw new Error(`no file chooser opened for ${what}`);
    };
    // Each key is given time to take effect: the program goes quiet.
    const choose = async (dialog, name) => {
      await focusChooser(dialog, chooser);
      await treeSettles(child.pid, 'the chooser to show its folder', { quietMs: 500, timeoutMs: 15000, pacing: true });
      await pressLikeAPerson('ctrl+l');
      await treeSettles(child.pid, 'the location field to open', { quietMs: 500, timeoutMs: 15000, pacing: true });
      await display.x('xdotool', 'type', '--delay', '20', name);
      await treeSettles(child.pid, 'the typed name to be completed', { quietMs: 500, timeoutMs: 15000, pacing: true });
      await display.x('xdotool', 'key', 'Return');
      await waitFor(`the chooser to take ${name}`, async () => !(await chooser()), 15000);
    };

    await choose(await openChooser('a slot'), pair.page);
    await treeSettles(child.pid, 'page.png to be taken in', { busyTicks: 5 });
    await choose(await openChooser('a slot, again'), 'scan.jpg');
    await treeSettles(child.pid, 'scan.jpg to be taken in', { busyTicks: 5 });
    assert.doesNotMatch(stderr(), /CRITICAL/);
  });

  // Ctrl+O asks for the chooser of the first empty slot, base first, as the
  // slot's own button would; with both slots filled no chooser opens.
  it('Ctrl+O opens the chooser of an empty slot, and none once both are filled', async (t) => {
    const pair = await samplePair();
    t.after(() => rmSync(pair.dir, { recursive: true, force: true }));
    const { child, id, stderr } = await startRelease(t);
    await treeSettles(child.pid, 'the page to load');
    const chooser = async () =>
      (await display.x('xdotool', 'search', '--onlyvisible', '--classname', '^com\\.ornivo\\.app$').catch(() => ''))
        .trim()
        .split('\n')
        .filter((w) => w && w !== id)[0];
    const ctrlO = async () => {
      await display.x('xdotool', 'windowfocus', '--sync', id);
      await display.x('xdotool', 'key', 'ctrl+o');
    };
    const choose = async (dialog, path) => {
      await focusChooser(dialog, chooser);
      await treeSettles(child.pid, 'the chooser to show its folder', { quietMs: 500, timeoutMs: 15000, pacing: true });
      await pressLikeAPerson('ctrl+l');
      await treeSettles(child.pid, 'the location field to open', { quietMs: 500, timeoutMs: 15000, pacing: true });
      await display.x('xdotool', 'type', '--delay', '20', path);
      await treeSettles(child.pid, 'the typed name to be completed', { quietMs: 500, timeoutMs: 15000, pacing: true });
      await display.x('xdotool', 'key', 'Return');
      await waitFor(`the chooser to take ${path}`, async () => !(await chooser()), 15000);
      await treeSettles(child.pid, `${path} to be taken in`, { busyTicks: 5 });
    };
    for (const [slot, path] of [['base', pair.page], ['compare', join(pair.dir, 'scan.jpg')]]) {
      await ctrlO();
      await choose(await waitFor(`the ${slot} slot's chooser`, chooser, 10000), path);
    }
    await ctrlO();
    await treeSettles(child.pid, 'the key to be handled', { quietMs: 1500 });
    assert.equal(await chooser(), undefined, 'no chooser with both slots filled');
    assert.doesNotMatch(stderr(), /CRITICAL/);
  });

  it('a start-up without a usable display ends with 101 and one line on stderr', async () => {
    const cases = [
      ['no DISPLAY', (env) => delete env.DISPLAY],
      ['a display nobody serves', (env) => (env.DISPLAY = ':999')],
    ];
    for (const [name, change] of cases) {
      const env = { ...display.env };
      change(env);
      const child = display.spawn(releaseBinary, [], { env });
      let stderr = '';
      let stdout = '';
      child.stderr.on('data', (d) => (stderr += d));
      child.stdout.on('data', (d) => (stdout += d));
      const ended = await exitWithin(child, 15000);
      if (!ended) child.kill('SIGKILL');
      assert.ok(ended, `${name}: still running`);
      assert.equal(child.exitCode, 101, `${name}: ${stderr}`);
      assert.match(stderr, /^[^\n]+\n$/, `${name}: ${JSON.stringify(stderr)}`);
      assert.equal(stdout, '', name);
    }
  });
});
