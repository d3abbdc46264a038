// The comparison workspace in the real application: what the overlay shows,
// the three ways images come in, the alignment against the real engine, and
// the two layouts.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { repo, waitFor } from './harness.mjs';
import {
  Picture,
  clickButton,
  clickElement,
  controlValue,
  controlValueBecomes,
  decodePng,
  encodeGif,
  encodePngAs,
  findElement,
  isBlack,
  KEY,
  isWhite,
  layers,
  loadByFileInput,
  nudgeSlider,
  pointerDrag,
  pressKeys,
  recordStatus,
  screenPoint,
  screenshot,
  setWindowRect,
  sleep,
  slotState,
  slotXPath,
  startApp,
  startClipboardOwner,
  startDragSource,
  statusLineAt,
  statusSeen,
  transitionsEnded,
  waitForStatus,
  writePng,
} from './workspace-support.mjs';

const DONE = '图片处理完成';

let scratch;
before(() => {
  scratch = mkdtempSync(join(tmpdir(), 'ornivo-workspace-'));
});
after(() => rmSync(scratch, { recursive: true, force: true }));

// A card: white margins, a dark block, a red patch and a grey ramp, so that a
// uniform result cannot come from uniform input.
function card(width, height) {
  const picture = new Picture(width, height)
    .fill(60, 60, width - 60, height - 60, [40, 40, 40])
    .fill(90, 90, 170, 140, [210, 30, 30]);
  for (let x = 60; x < width - 60; x++) {
    const v = Math.round((255 * (x - 60)) / (width - 120));
    picture.fill(x, height - 100, x + 1, height - 70, [v, v, v]);
  }
  return picture;
}

async function loadInto(app, slot, path) {
  await recordStatus(app);
  await loadByFileInput(app, slot, path);
  await waitForStatus(app, DONE);
}

// The canvas container's whole pixels on screen: [x0, x1) x [y0, y1).
async function boxOnScreen(app) {
  const { box } = await layers(app);
  return {
    x0: Math.ceil(box.x),
    y0: Math.ceil(box.y),
    x1: Math.floor(box.x + box.width),
    y1: Math.floor(box.y + box.height),
  };
}

function assertAll(picture, [x0, y0, x1, y1], test, what) {
  const { count, found } = picture.offenders(x0, y0, x1, y1, test);
  assert.equal(count, 0, `${what}: ${count} pixels differ, e.g. ${found.join(' ')}`);
}

describe('overlay of two images in the default view', { timeout: 120000 }, () => {
  let app;
  before(async () => {
    app = await startApp();
    const file = writePng(scratch, 'card.png', card(400, 300));
    await loadInto(app, 'base', file);
    await loadInto(app, 'compare', file);
  });
  after(() => app?.stop());

  it('identical images show a white box, black with invert off, whatever the grayscale', async () => {
    const toggle = (label) => async () =>
      clickElement(app, await findElement(app, `//label[normalize-space(.)='${label}']/input[@type='checkbox']`));
    const resetFilters = async () =>
      clickElement(app, await findElement(app, `//div[contains(@class,'panel-title')][span[normalize-space(.)='视觉增强']]/*[normalize-space(.)='重置']`));
    const steps = [
      { step: 'defaults', act: null, expect: isWhite, colour: 'white' },
      { step: 'invert off', act: toggle('反相显示'), expect: isBlack, colour: 'black' },
      { step: 'invert off, grayscale on', act: toggle('黑白模式'), expect: isBlack, colour: 'black' },
      { step: 'filters reset', act: resetFilters, expect: isWhite, colour: 'white' },
    ];
    for (const { step, act, expect, colour } of steps) {
      if (act) await act();
      await transitionsEnded(app);
      const shot = await screenshot(app, `overlay-${step.replace(/[^a-z]+/g, '-')}.png`);
      const { x0, y0, x1, y1 } = await boxOnScreen(app);
      assert.ok(x1 - x0 >= 398 && y1 - y0 >= 298, `${step}: the box is on screen (${x0},${y0})-(${x1},${y1})`);
      assertAll(shot, [x0, y0, x1, y1], expect, `${step}: the box is ${colour}`);
    }
  });

  it('a compare layer shifted by X = 10 leaves a 10-pixel strip of bare base at the left', async () => {
    await nudgeSlider(app, '水平位移 X', 10);
    assert.equal(await controlValueBecomes(app, '水平位移 X', '10'), '10');
    await transitionsEnded(app);
    const shot = await screenshot(app, 'overlay-shift-x10.png');
    const { x0, y0, x1, y1 } = await boxOnScreen(app);
    // The card's white margin is 60 px wide: white base, inverted, is black
    // where the compare layer left it bare, and equal margins are white.
    assertAll(shot, [x0, y0, x0 + 10, y1], isBlack, 'the 10-pixel strip');
    assertAll(shot, [x0 + 10, y0, x0 + 60, y1], isWhite, 'the margin covered by the shifted margin');
    // The compare layer's last 10 columns lie beyond the box: its white,
    // through the same chain, is black too; then the viewport's own backdrop.
    assertAll(shot, [x1, y0 + 1, x1 + 10, y1 - 1], isBlack, 'the compare layer beyond the box');
    assert.equal(shot.offenders(x1 + 12, y0 + 1, x1 + 20, y1 - 1, (r, g, b) => !isBlack(r, g, b)).count, 0,
      'nothing of the compare layer past its own width');
  });
});

describe('the overlay in colour: each mode and the filter chain as drawn', { timeout: 120000 }, () => {
  let app;
  const A = [200, 100, 50];
  const B = [50, 100, 220];
  before(async () => {
    app = await startApp();
    await loadInto(app, 'base', writePng(scratch, 'colour-a.png', new Picture(200, 150).fill(0, 0, 200, 150, A)));
    await loadInto(app, 'compare', writePng(scratch, 'colour-b.png', new Picture(200, 150).fill(0, 0, 200, 150, B)));
  });
  after(() => app?.stop());

  // The display filters by their definitions, at the default contrast 200 %
  // and brightness 100 %: contrast 2·(v − 127.5) + 127.5, clamped; then luma
  // for grayscale; then 255 − v for invert.
  const contrast = (v) => Math.min(255, Math.max(0, 2 * v - 127.5));
  const chain = (rgb, { grayscale = false, invert = false } = {}) => {
    let out = rgb.map(contrast);
    if (grayscale) out = Array(3).fill(0.2126 * out[0] + 0.7152 * out[1] + 0.0722 * out[2]);
    return invert ? out.map((v) => 255 - v) : out;
  };
  const near = (want, tolerance = 4) => (r, g, b) => [r, g, b].every((v, i) => Math.abs(v - want[i]) <= tolerance);
  // The middle of the page, well inside it.
  async function middle(name) {
    await transitionsEnded(app);
    const shot = await screenshot(app, name);
    const { x0, y0, x1, y1 } = await boxOnScreen(app);
    const [cx, cy] = [Math.round((x0 + x1) / 2), Math.round((y0 + y1) / 2)];
    return { shot, rect: [cx - 20, cy - 20, cx + 20, cy + 20] };
  }
  const toggle = async (label) =>
    clickElement(app, await findElement(app, `//label[normalize-space(.)='${label}']/input[@type='checkbox']`));

  it('difference, opacity mix and grayscale give the chain of the blended colours', async () => {
    const diff = A.map((v, i) => Math.abs(v - B[i]));
    const mix = A.map((v, i) => (v + B[i]) / 2);
    const steps = [
      { step: 'difference', act: null, want: chain(diff, { invert: true }) },
      { step: 'difference-invert-off', act: () => toggle('反相显示'), want: chain(diff) },
      { step: 'opacity-50', act: () => clickButton(app, '透明度'), want: chain(mix) },
      { step: 'opacity-50-grayscale', act: () => toggle('黑白模式'), want: chain(mix, { grayscale: true }) },
    ];
    for (const { step, act, want } of steps) {
      if (act) await act();
      const { shot, rect } = await middle(`colour-${step}.png`);
      assertAll(shot, rect, near(want), `${step}: expected ${want.map(Math.round)}`);
    }
    await toggle('黑白模式');
  });

  it('blink shows the base and the compare layer by turns, never a mix of the two', async () => {
    await clickButton(app, '快速闪烁');
    const [onBase, onCompare] = [near(chain(A)), near(chain(B))];
    const seen = new Set();
    for (let i = 0; i < 12 && seen.size < 2; i++) {
      const { shot, rect } = await middle();
      const [r, g, b] = shot.pixel(rect[0] + 20, rect[1] + 20);
      const which = onBase(r, g, b) ? 'base' : onCompare(r, g, b) ? 'compare' : `neither (${r},${g},${b})`;
      assert.ok(which === 'base' || which === 'compare', `blink shows ${which}`);
      // The whole middle shows the one picture.
      assertAll(shot, rect, which === 'base' ? onBase : onCompare, `blink, ${which}`);
      seen.add(which);
      await sleep(130);
    }
    assert.deepEqual([...seen].sort(), ['base', 'compare']);
    await clickButton(app, '叠图差值');
  });
});

describe('image intake by file input, real drop and real paste', { timeout: 180000 }, () => {
  let app;
  const files = {};
  before(async () => {
    app = await startApp();
    // Each way brings an image of its own size, so the slot shows where it went.
    for (const [name, w, h] of [['chosen', 400, 300], ['dropped', 320, 220], ['pasted1', 260, 180], ['pasted2', 300, 200]]) {
      files[name] = { path: writePng(scratch, `${name}.png`, card(w, h)), width: w, height: h };
    }
  });
  after(() => app?.stop());

  const size = (f) => ({ width: f.width, height: f.height });
  const thumb = async (slot) => {
    const { thumbnail } = await slotState(app, slot);
    // The slot holds its PNG as an in-memory Blob behind an object URL.
    return thumbnail && { width: thumbnail.width, height: thumbnail.height, png: thumbnail.src.startsWith('blob:') };
  };

  it('a file given to the base slot\'s chooser input lands in the base slot', async () => {
    await recordStatus(app);
    await loadByFileInput(app, 'base', files.chosen.path);
    assert.deepEqual(await waitForStatus(app, DONE), ['正在处理图片...', DONE]);
    // Shown for 3 s only: looked at first, before the slower checks.
    assert.deepEqual(await statusLineAt(app, '1'), { text: DONE, opacity: '1', spinner: false });
    assert.deepEqual(await thumb('base'), { ...size(files.chosen), png: true });
    assert.equal(await thumb('compare'), null);
    const l = await layers(app);
    assert.deepEqual({ width: l['layer-base'].width, height: l['layer-base'].height }, size(files.chosen));
  });

  it('a drop selects its slot at once; only its first item counts; what cannot be read fails', async () => {
    assert.equal((await slotState(app, 'base')).active, true, 'the base slot is active before the drops');
    const text = join(scratch, 'notes.txt');
    writeFileSync(text, 'not an image\n');
    const folder = join(scratch, 'a folder');
    mkdirSync(folder, { recursive: true });
    const gone = join(scratch, 'gone.png');
    symlinkSync(join(scratch, 'no such file.png'), gone);
    const pipe = join(scratch, 'pipe.png');
    execFileSync('mkfifo', [pipe]);
    const second = { path: writePng(scratch, 'second.png', card(340, 200)), width: 340, height: 200 };
    const FAILED = '图片处理失败';
    const kept = { compare: files.dropped, base: files.chosen };
    const cases = [
      // An image onto the inactive compare slot: selected and filled.
      { what: 'an image', paths: [files.dropped.path], onto: 'compare', said: DONE, want: kept, copied: true },
      // Each of these selects the slot, fails, and leaves both slots as they were.
      { what: 'a text file', paths: [text], onto: 'base', said: FAILED, want: kept, copied: true },
      { what: 'a folder', paths: [folder], onto: 'base', said: FAILED, want: kept },
      { what: 'a folder, then an image', paths: [folder, second.path], onto: 'compare', said: FAILED, want: kept },
      { what: 'a broken link', paths: [gone], onto: 'base', said: FAILED, want: kept },
      { what: 'a broken link, then an image', paths: [gone, second.path], onto: 'compare', said: FAILED, want: kept },
      { what: 'a named pipe', paths: [pipe], onto: 'base', said: FAILED, want: kept },
      // The first item is taken, the rest ignored.
      { what: 'an image, then a text file', paths: [second.path, text], onto: 'compare', said: DONE,
        want: { compare: second, base: files.chosen }, copied: true },
    ];
    // What the status line had shown when the page finished copying the dropped file.
    await app.run(`if (!window.__copyWatch) {
      window.__copyWatch = true;
      for (const read of ['blob', 'arrayBuffer']) {
        const original = Response.prototype[read];
        Response.prototype[read] = function () {
          const done = original.call(this);
          if (this.url.includes('/__ornivo/drop/')) done.then(() => { window.__seenAtCopy = [...window.__statusSeen]; }, () => {});
          return done;
        };
      }
    }`);
    for (const { what, paths, onto, said, want, copied } of cases) {
      const source = await startDragSource(app.display, paths);
      try {
        await recordStatus(app);
        await app.run('window.__seenAtCopy = null');
        await pointerDrag(app.display, source, await screenPoint(app, slotXPath(onto)));
        assert.deepEqual(await waitForStatus(app, said), ['正在处理图片...', said], `dropping ${what}`);
      } finally {
        source.child.kill();
      }
      // The page shows that it is at work before the file has been copied into it.
      assert.deepEqual(await app.run('return window.__seenAtCopy'), copied ? ['正在处理图片...'] : null,
        `status shown when the copy of ${what} ended`);
      for (const slot of ['base', 'compare']) {
        assert.deepEqual(await thumb(slot), { ...size(want[slot]), png: true }, `${slot} slot after dropping ${what}`);
        assert.equal((await slotState(app, slot)).active, slot === onto, `${slot} slot selection after dropping ${what}`);
      }
    }
  });

  it('Ctrl+V pastes into the active slot and moves on from base to compare', async () => {
    // Selected by a real click on the slot.
    await clickElement(app, await findElement(app, slotXPath('base')));
    assert.equal((await slotState(app, 'base')).active, true);
    const cases = [
      { file: files.pasted1, into: 'base', said: '底图已粘贴，请继续粘贴校对图', activeAfter: 'compare' },
      { file: files.pasted2, into: 'compare', said: '顶层图已粘贴', activeAfter: 'compare' },
    ];
    for (const { file, into, said, activeAfter } of cases) {
      const owner = await startClipboardOwner(app.display, file.path);
      try {
        await recordStatus(app);
        await app.display.x('xdotool', 'key', 'ctrl+v');
        const seen = await waitForStatus(app, DONE);
        assert.deepEqual(seen.filter((t) => t !== '正在处理图片...'), [said, DONE], `paste into ${into}`);
      } finally {
        owner.kill();
      }
      assert.deepEqual(await thumb(into), { ...size(file), png: true }, `the ${into} slot holds the pasted image`);
      assert.equal((await slotState(app, activeAfter)).active, true, `${activeAfter} is active after pasting into ${into}`);
    }
    assert.deepEqual(await thumb('base'), { ...size(files.pasted1), png: true }, 'the second paste left the base slot alone');
  });
});

describe('flattening in the worker', { timeout: 300000 }, () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(() => app?.stop());

  it('each kind of image ends as a PNG of exactly its pixels drawn onto white', async () => {
    const write = (name, bytes) => {
      const path = join(scratch, name);
      writeFileSync(path, bytes);
      return path;
    };
    // 7x5, every pixel its own colour and alpha, fully transparent and opaque ones among them.
    const semi = new Picture(7, 5);
    for (let y = 0; y < 5; y++) for (let x = 0; x < 7; x++) semi.fill(x, y, x + 1, y + 1, [x * 40, 255 - y * 50, (x * y * 23) & 255, (x * 42 + y * 9) & 255]);
    const grey = new Picture(9, 4);
    for (let x = 0; x < 9; x++) grey.fill(x, 0, x + 1, 4, [x * 31, x * 31, x * 31]);
    const frames = [new Picture(5, 3).fill(0, 0, 2, 3, [200, 0, 0]), new Picture(5, 3).fill(1, 0, 5, 3, [0, 0, 200])];
    const jpeg = await app.runAsync(`const c = document.createElement('canvas'); c.width = 33; c.height = 17;
      const g = c.getContext('2d'); g.fillStyle = '#fff'; g.fillRect(0, 0, 33, 17); g.fillStyle = '#c33'; g.fillRect(5, 3, 12, 9);
      const b = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.9));
      const bytes = new Uint8Array(await b.arrayBuffer()); let s = ''; for (const v of bytes) s += String.fromCharCode(v); return btoa(s);`);
    const kinds = [
      { kind: 'an opaque PNG of odd width', path: writePng(scratch, 'k-opaque.png', card(201, 151)) },
      { kind: 'a semi-transparent PNG', path: writePng(scratch, 'k-semi.png', semi) },
      { kind: 'a grey PNG', path: write('k-grey.png', encodePngAs(grey, 'grey')) },
      { kind: 'a palette PNG with transparency', path: write('k-palette.png', encodePngAs(semi, 'palette')) },
      // Known opaque from their headers: taken without the white beneath.
      { kind: 'an RGB PNG of odd width', path: write('k-rgb.png', encodePngAs(card(201, 151), 'rgb')) },
      { kind: 'a palette PNG without transparency', path: write('k-palette-opaque.png', encodePngAs(grey, 'palette')) },
      { kind: 'a 1x1 half-transparent PNG', path: writePng(scratch, 'k-dot.png', new Picture(1, 1).fill(0, 0, 1, 1, [10, 20, 30, 128])) },
      { kind: 'a JPEG', path: write('k.jpg', Buffer.from(jpeg, 'base64')) },
      { kind: 'an animated GIF', path: write('k.gif', encodeGif(frames)), first: frames[0] },
    ];
    for (const { kind, path, first } of kinds) {
      await loadInto(app, 'base', path);
      // The slot's PNG, and the file drawn onto white by the page's own canvas.
      const got = await app.runAsync(`const b64 = (bytes) => { let s = ''; for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000)); return btoa(s); };
        const png = new Uint8Array(await (await fetch(document.getElementById('layer-base').dataset.image)).arrayBuffer());
        const file = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
        const img = new Image(); img.src = URL.createObjectURL(new Blob([file])); await img.decode();
        const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;
        const g = c.getContext('2d', { willReadFrequently: true });
        g.fillStyle = '#FFFFFF'; g.fillRect(0, 0, c.width, c.height); g.drawImage(img, 0, 0);
        return { png: b64(png), width: c.width, height: c.height, white: b64(new Uint8Array(g.getImageData(0, 0, c.width, c.height).data.buffer)) };`,
      readFileSync(path).toString('base64'));
      const flat = decodePng(Buffer.from(got.png, 'base64'));
      assert.deepEqual([flat.width, flat.height], [got.width, got.height], `${kind}: its own pixel size`);
      const white = Buffer.from(got.white, 'base64');
      const differ = [];
      for (let i = 0; i < white.length && differ.length < 5; i++) if (white[i] !== flat.rgba[i]) differ.push(`byte ${i}: ${flat.rgba[i]} not ${white[i]}`);
      assert.deepEqual(differ, [], `${kind}: the PNG's pixels are the file drawn onto white`);
      if (first) assert.ok(flat.rgba.equals(first.rgba), `${kind}: its first frame`);
    }
  });

  it('the page keeps drawing frames while a 12-megapixel image is taken in', async () => {
    const [width, height] = [4000, 3000];
    const rgba = Buffer.alloc(width * height * 4);
    for (let y = 0, i = 0; y < height; y++) {
      for (let x = 0; x < width; x++, i += 4) {
        rgba[i] = x & 255;
        rgba[i + 1] = y & 255;
        rgba[i + 2] = (x ^ y) & 255;
        rgba[i + 3] = 255;
      }
    }
    const big = writePng(scratch, 'big.png', new Picture(width, height, rgba));
    // The first large image after start meets one-off costs of the display
    // (software OpenGL setting up its drawing of large layers: a stall of up
    // to 3 s, in earlier builds as well), which are not the intake's. So one
    // is taken in first, and the one measured replaces it.
    await recordStatus(app);
    await loadByFileInput(app, 'base', big);
    await waitForStatus(app, DONE, 180000);
    await app.runAsync('await new Promise((r) => setTimeout(r, 1000));');
    await app.runAsync('await new Promise((r) => requestAnimationFrame(r));');
    await recordStatus(app);
    // Every frame the page draws from now on, by its time.
    const start = await app.run(`const frames = window.__frames = { times: [], on: true };
      const tick = (t) => { if (!frames.on) return; frames.times.push(performance.now()); requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      return performance.now();`);
    await loadByFileInput(app, 'base', big);
    assert.deepEqual(await waitForStatus(app, DONE, 180000), ['正在处理图片...', DONE]);
    const { times, end } = await app.run('window.__frames.on = false; return { times: window.__frames.times, end: performance.now() };');
    const marks = [start, ...times.filter((t) => t > start && t < end), end];
    const gaps = marks.slice(1).map((t, i) => t - marks[i]);
    const longest = Math.max(...gaps);
    const whole = end - start;
    // Loaded machines stretch every figure alike: what must hold is that no
    // single stall takes a large share of the intake.
    assert.ok(marks.length - 2 >= 10, `${marks.length - 2} frames in ${whole.toFixed(0)} ms of intake`);
    assert.ok(longest < whole / 2, `the longest gap between frames, ${longest.toFixed(0)} ms, is under half of the ${whole.toFixed(0)} ms intake`);
    const l = await layers(app);
    assert.deepEqual([l['layer-base'].width, l['layer-base'].height, l['layer-base'].complete], [width, height, true]);
  });
});

describe('automatic alignment against the real engine', { timeout: 300000 }, () => {
  let app;
  let sample;
  before(async () => {
    sample = join(scratch, 'sample');
    execFileSync(resolve(repo, 'build/ornivo-sample-pair'), [sample]);
    app = await startApp();
  });
  after(() => app?.stop());

  const alignButton = () =>
    app.run(`const b = document.querySelector('header .magic-btn');
      return { disabled: b.disabled, label: b.textContent.trim(), spinner: !!b.querySelector('.spinner.show') };`);

  // Share of white among the box's pixels that the viewport shows.
  async function whiteShareOnScreen(name) {
    await app.runAsync(`await Promise.all([...document.querySelectorAll('#canvas-container img')]
      .map((img) => img.decode().catch(() => {})));`);
    await transitionsEnded(app);
    const shot = await screenshot(app, name);
    const box = await boxOnScreen(app);
    const vp = await app.run(`const r = document.getElementById('viewport').getBoundingClientRect();
      return { x0: Math.ceil(r.left), y0: Math.ceil(r.top), x1: Math.floor(r.right), y1: Math.floor(r.bottom) };`);
    const rect = [Math.max(box.x0, vp.x0), Math.max(box.y0, vp.y0), Math.min(box.x1, vp.x1), Math.min(box.y1, vp.y1)];
    assert.ok(rect[2] - rect[0] > 200 && rect[3] - rect[1] > 200, 'a good part of the box is on screen');
    return shot.share(...rect, isWhite);
  }

  async function alignAndWait(outcome) {
    await recordStatus(app);
    await clickButton(app, '✨ 自动对齐');
    const busy = await alignButton();
    const seen = await waitForStatus(app, outcome, 240000);
    return { busy, seen };
  }

  it('a rotated, rescaled scan is registered onto the page and shown in the page\'s frame', async () => {
    assert.equal((await alignButton()).disabled, true, 'disabled with both slots empty');
    await loadInto(app, 'base', join(sample, 'page.png'));
    assert.equal((await alignButton()).disabled, true, 'disabled with one slot empty');
    await loadInto(app, 'compare', join(sample, 'scan.jpg'));
    assert.deepEqual(await alignButton(), { disabled: false, label: '✨ 自动对齐', spinner: false });
    const page = (await layers(app))['layer-base'];
    const before = await whiteShareOnScreen('align-before.png');
    await nudgeSlider(app, '水平位移 X', 5);
    assert.equal(await controlValueBecomes(app, '水平位移 X', '5'), '5');

    const { busy, seen } = await alignAndWait('自动对齐成功！');
    assert.deepEqual(busy, { disabled: true, label: '', spinner: true }, 'the button spins while aligning');
    assert.deepEqual(seen, ['自动对齐中...', '自动对齐成功！']);
    const after = await whiteShareOnScreen('align-after.png');
    const l = await layers(app);
    assert.match(l['layer-compare'].src, /^blob:/);
    assert.deepEqual([l['layer-compare'].width, l['layer-compare'].height], [page.width, page.height],
      'the registered image has the page\'s size');
    assert.equal(await controlValueBecomes(app, '水平位移 X', '0'), '0', 'the layer adjustment is reset');
    assert.deepEqual(await alignButton(), { disabled: false, label: '✨ 自动对齐', spinner: false });
    // Unaligned, the scan's text lands beside the page's; registered, the
    // difference is white nearly everywhere.
    assert.ok(before < 0.85, `before alignment ${before.toFixed(3)} of the box is white`);
    assert.ok(after > 0.93, `after alignment ${after.toFixed(3)} of the box is white`);
  });

  it('two blank pages fail with "特征点不足" and keep their images', async () => {
    const blank = writePng(scratch, 'blank.png', new Picture(320, 240));
    await loadInto(app, 'base', blank);
    await loadInto(app, 'compare', blank);
    const held = (await layers(app))['layer-compare'].src;
    const { seen } = await alignAndWait('对齐失败: 特征点不足');
    assert.deepEqual(seen, ['自动对齐中...', '对齐失败: 特征点不足']);
    assert.deepEqual(await statusLineAt(app, '1'), { text: '对齐失败: 特征点不足', opacity: '1', spinner: false });
    const l = await layers(app);
    assert.equal(l['layer-compare'].src, held, 'the compare slot keeps its image');
    assert.equal((await alignButton()).disabled, false);
    // Hidden 3 s after it was shown, the text left in place.
    assert.deepEqual(await statusLineAt(app, '0', 4500), { text: '对齐失败: 特征点不足', opacity: '0', spinner: false });
  });
  it('a long failure text wraps within the viewport, centred, and all of it can be read', async () => {
    // Two 1x1 images: the engine fails inside OpenCV with a long message.
    const dot = writePng(scratch, 'dot.png', new Picture(1, 1));
    await loadInto(app, 'base', dot);
    await loadInto(app, 'compare', dot);
    await recordStatus(app);
    await clickButton(app, '✨ 自动对齐');
    const failure = await waitFor('a failure text', async () =>
      (await statusSeen(app)).find((t) => t.startsWith('对齐失败: ')), 240000, 50);
    assert.ok(failure.length > 80, `a long text: ${failure}`);
    // The text's first and last characters, the line and the viewport, in page pixels.
    const geometry = () => app.run(`const rect = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
      const node = document.querySelector('#status-msg span:last-child').firstChild;
      const range = (from, to) => { const r = document.createRange(); r.setStart(node, from); r.setEnd(node, to); return rect(r.getBoundingClientRect()); };
      const text = node.data.trimEnd();
      return { page: [innerWidth, innerHeight], text,
        viewport: rect(document.getElementById('viewport').getBoundingClientRect()),
        line: rect(document.getElementById('status-msg').getBoundingClientRect()),
        first: range(0, 5), last: range(text.length - 1, text.length) };`);
    const inside = (r, box) => r.left >= box.left && r.right <= box.right && r.top >= box.top && r.bottom <= box.bottom;
    for (const { size, wraps } of [{ size: null, wraps: true }, { size: [1920, 1080], wraps: false }]) {
      if (size) {
        await setWindowRect(app, { width: size[0], height: size[1] });
        await waitFor('the page to take the window size', () =>
          app.run('return innerWidth === arguments[0] && innerHeight === arguments[1]', ...size));
        await transitionsEnded(app);
      }
      const g = await geometry();
      const at = g.page.join('x');
      assert.equal(g.text, failure.trim(), 'the status line holds the failure');
      assert.ok(inside(g.line, g.viewport), `at ${at} the line ${JSON.stringify(g.line)} lies within the viewport ${JSON.stringify(g.viewport)}`);
      assert.ok(inside(g.first, g.line) && inside(g.last, g.line), `at ${at} "${g.text.slice(0, 5)}" and the text's end lie within the line`);
      const centre = (r) => (r.left + r.right) / 2;
      assert.ok(Math.abs(centre(g.line) - centre(g.viewport)) <= 1, `at ${at} the line is centred in the viewport`);
      assert.equal(g.last.top > g.first.bottom - 1, wraps, `at ${at} the text ${wraps ? 'wraps' : 'fits on one line'}`);
    }
  });

  it('Esc and "取消" abandon a running alignment: the slots keep what they had, and the next one lands', async () => {
    // A 12-megapixel page of blocks: its alignment takes seconds, most of
    // them in the feature detection, which is where the run is stopped.
    const [width, height] = [4000, 3000];
    const blocks = new Picture(width, height);
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
    for (let i = 0; i < 1500; i++) {
      const x = Math.floor(next() * (width - 80));
      const y = Math.floor(next() * (height - 40));
      const v = Math.floor(next() * 200);
      blocks.fill(x, y, x + 10 + Math.floor(next() * 70), y + 5 + Math.floor(next() * 35), [v, v, v]);
    }
    const path = writePng(scratch, 'blocks.png', blocks);
    await loadInto(app, 'base', path);
    await loadInto(app, 'compare', path);
    await nudgeSlider(app, '水平位移 X', 5);
    assert.equal(await controlValueBecomes(app, '水平位移 X', '5'), '5');
    const slotInfo = () => app.run(`return [...document.querySelectorAll('.upload-box .slot-info')].map((e) => e.textContent.trim())`);
    const held = { compare: (await layers(app))['layer-compare'].src, info: await slotInfo() };
    const cancelShown = () => app.run(`return [...document.querySelectorAll('header button')].some((b) => b.textContent.trim() === '取消')`);

    for (const by of ['Esc', '取消']) {
      await recordStatus(app);
      await clickButton(app, '✨ 自动对齐');
      // At once: "取消" is there only while the alignment runs.
      if (by === 'Esc') await pressKeys(app, KEY.Escape);
      else await clickButton(app, '取消');
      assert.deepEqual(await waitForStatus(app, '已取消对齐'), ['自动对齐中...', '已取消对齐'], by);
      assert.deepEqual(await alignButton(), { disabled: false, label: '✨ 自动对齐', spinner: false }, `${by}: ready again`);
      assert.equal(await cancelShown(), false, by);
      assert.equal((await layers(app))['layer-compare'].src, held.compare, `${by}: the compare slot keeps its image`);
      assert.deepEqual(await slotInfo(), held.info, by);
      assert.equal(await controlValue(app, '水平位移 X'), '5', `${by}: the placement stays`);
    }

    // Started at once after the two abandoned runs, this one lands, and
    // nothing of theirs shows up.
    await recordStatus(app);
    await clickButton(app, '✨ 自动对齐');
    assert.deepEqual(await waitForStatus(app, '自动对齐成功！', 240000), ['自动对齐中...', '自动对齐成功！']);
    assert.deepEqual(await slotInfo(), [held.info[0], `对齐结果${width} × ${height}`]);
    assert.equal(await controlValueBecomes(app, '水平位移 X', '0'), '0');
  });
});

describe('difference marks against the real engine', { timeout: 300000 }, () => {
  let app;
  // A page of grey bars with three changes far apart, listed in reading order.
  const SIZE = { width: 1200, height: 900 };
  const CHANGES = [
    { x: 100, y: 100, width: 40, height: 30 }, // a block added
    { x: 900, y: 180, width: 120, height: 16 }, // a bar gone
    { x: 500, y: 700, width: 24, height: 60 }, // a patch recoloured
  ];
  before(async () => {
    const base = new Picture(SIZE.width, SIZE.height);
    for (let y = 60; y < SIZE.height - 60; y += 40) base.fill(60, y, SIZE.width - 60, y + 16, [90, 90, 90]);
    const compare = new Picture(SIZE.width, SIZE.height, Buffer.from(base.rgba));
    compare.fill(100, 100, 140, 130, [20, 20, 20]);
    compare.fill(900, 180, 1020, 196, [255, 255, 255]);
    compare.fill(500, 700, 524, 760, [200, 40, 40]);
    app = await startApp();
    await loadInto(app, 'base', writePng(scratch, 'marks-base.png', base));
    await loadInto(app, 'compare', writePng(scratch, 'marks-compare.png', compare));
  });
  after(() => app?.stop());

  const panelText = (cls) => app.run(`return document.querySelector('.diff-section .${cls}').textContent.trim()`);

  // The region's box on screen and the viewport's, in page pixels.
  const geometry = (region) =>
    app.run(`const box = document.getElementById('canvas-container').getBoundingClientRect();
      const vp = document.getElementById('viewport').getBoundingClientRect();
      const k = box.width / arguments[1];
      const r = arguments[0];
      return { left: box.x + r.x * k, top: box.y + r.y * k, width: r.width * k, height: r.height * k,
        viewport: { left: vp.left, top: vp.top, width: vp.width, height: vp.height } };`, region, SIZE.width);

  it('finds the three changes, and N / Shift+N centre each in turn, outlined above the filters', async () => {
    await clickButton(app, '🔍 查找差异');
    assert.match(await waitFor('the count', async () => (await panelText('diff-count')) || null, 60000), /^共 3 处差异（缺失 1 · 新增 \d · 改动 \d）$/);
    const regions = await app.run(`return [...document.querySelectorAll('#diff-marks rect.mark')].map((r) =>
      ['x', 'y', 'width', 'height'].map((a) => Number(r.getAttribute(a))))`);
    assert.equal(regions.length, 3);
    // Each region holds its change (the engine may take in a pixel or two around it).
    regions.forEach(([x, y, w, h], i) => {
      const c = CHANGES[i];
      assert.ok(x <= c.x && y <= c.y && x + w >= c.x + c.width && y + h >= c.y + c.height && x >= c.x - 4 && y >= c.y - 4 &&
        x + w <= c.x + c.width + 4 && y + h <= c.y + c.height + 4, `region ${i + 1} ${[x, y, w, h]} holds change ${JSON.stringify(c)}`);
    });

    // Real key presses; the button that was clicked keeps the focus.
    const steps = [
      { keys: 'n', at: 1 },
      { keys: 'n', at: 2 },
      { keys: 'n', at: 3 },
      { keys: 'n', at: 1 },
      { keys: 'shift+n', at: 3 },
    ];
    for (const { keys, at } of steps) {
      await app.display.x('xdotool', 'key', keys);
      const want = `第 ${at} / 3 处`;
      assert.equal(await waitFor(want, async () => ((await panelText('diff-position')) === want ? want : null)), want);
      await transitionsEnded(app);
      const [x, y, width, height] = regions[at - 1];
      const g = await geometry({ x, y, width, height });
      const centre = [g.left + g.width / 2, g.top + g.height / 2];
      const middle = [g.viewport.left + g.viewport.width / 2, g.viewport.top + g.viewport.height / 2];
      assert.ok(Math.hypot(centre[0] - middle[0], centre[1] - middle[1]) < 2,
        `after ${keys} region ${at}'s centre ${centre} lies at the viewport's centre ${middle}`);
      // With a line of text round it (60 px at 300 dpi, as a file that states
      // none is taken), at most 400 %, and as close as that allows.
      const zoom = g.width / width;
      const line = 60 * zoom;
      const room = [g.left - line - g.viewport.left, g.top - line - g.viewport.top,
        g.viewport.left + g.viewport.width - (g.left + g.width + line), g.viewport.top + g.viewport.height - (g.top + g.height + line)];
      assert.ok(room.every((r) => r > -1), `region ${at} has a line of text round it in view: ${room}`);
      assert.ok(zoom <= 4 + 1e-9 && (zoom > 4 - 1e-9 || Math.min(...room) < 1), `region ${at} at ${zoom * 100} %`);

      // The current outline: yellow as drawn, not through the container's invert,
      // and about 3 screen pixels wide whatever the zoom.
      const shot = await screenshot(app, `marks-${at}-${keys.replace('+', '-')}.png`);
      const isMark = (r, g, b) => r > 200 && g > 170 && b < 90;
      const cx = Math.round(centre[0]);
      let across = 0;
      for (let py = Math.round(g.top) - 8; py <= Math.round(g.top) + 8; py++) if (isMark(...shot.pixel(cx, py))) across++;
      assert.ok(across >= 2 && across <= 5, `the outline's top edge is ${across} pixels of yellow across`);
      const inside = shot.share(Math.round(g.left) + 6, Math.round(g.top) + 6, Math.round(g.left + g.width) - 6,
        Math.round(g.top + g.height) - 6, isMark);
      assert.equal(inside, 0, 'the outline does not cover the change');
    }
  });

  // The marks as drawn: [x, y, width, height, kind] each.
  const drawnMarks = () => app.run(`return [...document.querySelectorAll('#diff-marks rect.mark')].map((r) =>
    [...['x', 'y', 'width', 'height'].map((a) => Number(r.getAttribute(a))), r.getAttribute('class').match(/kind-(\\w+)/)[1]])`);
  // Where the page's point (0, 0) lies on the screen.
  const pageOrigin = async () => {
    const [, wx, wy] = /Position: (-?\d+),(-?\d+)/.exec(await app.display.x('xdotool', 'getwindowgeometry', await app.windowId()));
    return { x: Number(wx), y: Number(wy) };
  };
  // A base pixel's point on the screen, as the view shows it now.
  const onScreen = async (bx, by) => {
    const origin = await pageOrigin();
    const p = await app.run(`const box = document.getElementById('canvas-container').getBoundingClientRect();
      const k = box.width / arguments[2];
      return { x: box.x + arguments[0] * k, y: box.y + arguments[1] * k };`, bx, by, SIZE.width);
    return { x: Math.round(origin.x + p.x), y: Math.round(origin.y + p.y) };
  };

  it('an ignore rectangle drawn with Shift and a dragged tolerance slider change the marks without the images sent again', async () => {
    // Every bridge call from here on, and whether it carried image bytes.
    await app.run(`const real = window.ornivo.invoke;
      window.__calls = [];
      window.ornivo = { invoke: (command, args) => {
        window.__calls.push({ command, tolerance: args.tolerance, ignore: args.ignore ?? null,
          bytes: Object.values(args).some((v) => v instanceof Uint8Array) });
        return real(command, args);
      } };`);
    await clickButton(app, '适合窗口');
    await transitionsEnded(app);
    const before = await drawnMarks();
    assert.deepEqual(before.map((m) => m[4]).slice(1), ['removed', 'changed'], 'the bar gone is removed, the recoloured patch changed');

    // Shift + drag around the second change, the bar gone.
    const from = await onScreen(CHANGES[1].x - 20, CHANGES[1].y - 12);
    const to = await onScreen(CHANGES[1].x + CHANGES[1].width + 20, CHANGES[1].y + CHANGES[1].height + 12);
    await app.display.x('xdotool', 'keydown', 'shift');
    await pointerDrag(app.display, from, to);
    await app.display.x('xdotool', 'keyup', 'shift');
    const line = await waitFor('the ignore rectangle', () =>
      app.run(`return document.querySelector('.ignore-list li span')?.textContent.trim() ?? null`));
    const [x, y, w, h] = /^忽略区域 1: (\d+), (\d+), (\d+) × (\d+)$/.exec(line).slice(1).map(Number);
    assert.ok(Math.abs(x - (CHANGES[1].x - 20)) <= 3 && Math.abs(y - (CHANGES[1].y - 12)) <= 3 &&
      Math.abs(x + w - (CHANGES[1].x + CHANGES[1].width + 20)) <= 3 && Math.abs(y + h - (CHANGES[1].y + CHANGES[1].height + 12)) <= 3,
      `the rectangle ${line} is the one dragged, in base pixels`);
    const ignored = await waitFor('two marks', async () => ((await drawnMarks()).length === 2 ? drawnMarks() : null));
    assert.deepEqual(ignored, [before[0], before[2]], 'the mark inside the rectangle is gone, the others stay');
    assert.match(await panelText('diff-count'), /^共 2 处差异（缺失 0 · /);
    // Each outline in its kind's colour on the inverted difference, the filters never reaching it.
    const KIND_COLOUR = { added: [0x2e, 0xe6, 0x6b], changed: [0x4d, 0xa6, 0xff] };
    const shot = await screenshot(app, 'marks-ignored.png');
    for (const [mx, my, mw, , kind] of ignored) {
      const top = await onScreen(mx + mw / 2, my);
      const origin = await pageOrigin();
      const [cx, cy] = [top.x - origin.x, top.y - origin.y];
      let hits = 0;
      for (let py = cy - 4; py <= cy + 4; py++) {
        const p = shot.pixel(cx, py);
        if (KIND_COLOUR[kind].every((v, i) => Math.abs(p[i] - v) <= 12)) hits++;
      }
      assert.ok(hits >= 1, `the ${kind} outline at ${[mx, my]} is drawn in its colour`);
    }

    // The slider dragged with the real pointer to its far right: the marks follow, whatever steps it passed.
    const track = await app.run(`const r = document.querySelector('.diff-section input[type="range"]').getBoundingClientRect();
      return { left: r.left, right: r.right, y: r.top + r.height / 2 };`);
    const origin = await pageOrigin();
    const at = (px) => ({ x: Math.round(origin.x + px), y: Math.round(origin.y + track.y) });
    await pointerDrag(app.display, at(track.left + ((track.right - track.left) * 32) / 255), at(track.right + 40), 8);
    assert.equal(await controlValueBecomes(app, '容差 (Tolerance)', '255'), '255');
    const after = await waitFor('the marks for 255', async () => ((await panelText('diff-count')) === '未发现差异' ? drawnMarks() : null));
    assert.deepEqual(after, []);

    // The review saves each new set as it comes; the difference calls are the refines.
    const all = await app.run('return window.__calls');
    const calls = all.filter((c) => c.command !== 'save_review');
    assert.deepEqual(all.filter((c) => c.bytes), [], 'no call sent the images again');
    assert.ok(calls.every((c) => c.command === 'refine_differences'), calls.map((c) => c.command).join(', '));
    assert.equal(calls.at(-1).tolerance, 255, 'the last call asked for the slider\'s last value');
    assert.ok(calls.every((c) => c.ignore?.length === 1), 'every call left the rectangle out');
  });
});

describe('compact and normal layouts', { timeout: 180000 }, () => {
  let app;
  before(async () => {
    const sample = join(scratch, 'layout-sample');
    execFileSync(resolve(repo, 'build/ornivo-sample-pair'), [sample]);
    app = await startApp();
    await loadInto(app, 'base', join(sample, 'page.png'));
    await loadInto(app, 'compare', join(sample, 'scan.jpg'));
  });
  after(() => app?.stop());

  const measure = () =>
    app.run(`const px = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
      const sidebar = document.querySelector('.sidebar').getBoundingClientRect();
      const viewport = document.getElementById('viewport').getBoundingClientRect();
      return {
        page: [innerWidth, innerHeight],
        sidebarWidth: sidebar.width,
        sidebarPadding: px('.sidebar', 'paddingTop'),
        headerPadding: px('header', 'padding'),
        titleSize: Math.round(parseFloat(px('header h1', 'fontSize')) * 10) / 10,
        slotMinHeight: px('.upload-box', 'minHeight'),
        thumbMaxHeight: px('.upload-box img', 'maxHeight'),
        viewportFills: viewport.left === sidebar.right && viewport.right === innerWidth && viewport.bottom === innerHeight,
        // A sidebar that scrolls has a scroll bar over the right end of its panels.
        sidebarFits: document.querySelector('.sidebar').scrollHeight <= document.querySelector('.sidebar').clientHeight,
      };`);

  const compact = { sidebarWidth: 240, sidebarPadding: '8px', headerPadding: '6px 15px', titleSize: 17.6, slotMinHeight: '80px', thumbMaxHeight: '70px' };
  const normal = { sidebarWidth: 300, sidebarPadding: '10px', headerPadding: '10px 20px', titleSize: 19.2, slotMinHeight: '100px', thumbMaxHeight: '100px' };

  it('follows the page size: compact up to 1600 wide or 900 high, normal beyond', async () => {
    const cases = [
      { size: null, page: [900, 720], want: compact, shot: 'layout-900x720.png' },
      { size: [1920, 1080], page: [1920, 1080], want: normal, shot: 'layout-1920x1080.png' },
      { size: [1600, 1000], page: [1600, 1000], want: compact, shot: null },
      { size: [1700, 900], page: [1700, 900], want: compact, shot: null },
      { size: [1601, 901], page: [1601, 901], want: normal, shot: null },
    ];
    for (const { size, page, want, shot } of cases) {
      if (size) {
        await setWindowRect(app, { width: size[0], height: size[1] });
        await waitFor('the page to take the window size', () =>
          app.run('return innerWidth === arguments[0] && innerHeight === arguments[1]', ...size));
      }
      // The slot boxes ease every change over 0.2 s: let the transitions end.
      await transitionsEnded(app);
      const got = await measure();
      assert.deepEqual(got.page, page, 'the page has the window\'s client size');
      const { page: _, viewportFills, sidebarFits, ...styles } = got;
      assert.deepEqual(styles, want, `layout at ${page.join('x')}`);
      assert.ok(viewportFills, `the viewport fills the rest of the window at ${page.join('x')}`);
      assert.ok(sidebarFits, `the sidebar's panels fit without scrolling at ${page.join('x')}`);
      if (shot) await screenshot(app, shot);
    }
  });

  it('lower than the start size, the sidebar scrolls with its scroll bar beside the panels, not over them', async () => {
    await setWindowRect(app, { width: 900, height: 500 });
    await waitFor('the page to take the window size', () => app.run('return innerWidth === 900 && innerHeight === 500'));
    await transitionsEnded(app);
    const got = await app.run(`const sidebar = document.querySelector('.sidebar');
      const style = getComputedStyle(sidebar);
      const inner = sidebar.getBoundingClientRect().left + sidebar.clientLeft + sidebar.clientWidth;
      return {
        scrolls: sidebar.scrollHeight > sidebar.clientHeight,
        bar: sidebar.offsetWidth - sidebar.clientWidth - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth),
        covered: [...sidebar.children].filter((panel) => panel.getBoundingClientRect().right > inner).map((panel) => panel.className),
      };`);
    assert.ok(got.scrolls, 'the sidebar scrolls at 900x500');
    assert.ok(got.bar > 0, `the scroll bar takes room of its own (${got.bar} px)`);
    assert.deepEqual(got.covered, [], 'no panel reaches under the scroll bar');
    await screenshot(app, 'layout-900x500.png');
  });
});

describe('the workspace from the keyboard', { timeout: 180000 }, () => {
  let app;
  before(async () => {
    app = await startApp();
    const file = writePng(scratch, 'round3.png', card(400, 300));
    await loadInto(app, 'base', file);
    await loadInto(app, 'compare', writePng(scratch, 'round4.png', card(400, 300)));
  });
  after(() => app?.stop());

  // The view as the page shows it: the readout, the container's box within
  // the viewport, the compare layer's shift, scale and visibility, the mode.
  const state = () =>
    app.run(`const viewport = document.getElementById('viewport');
      const v = viewport.getBoundingClientRect();
      const c = document.getElementById('canvas-container');
      const b = c.getBoundingClientRect();
      const layer = document.getElementById('layer-compare');
      return {
        readout: document.querySelector('#viewport > .zoom-readout').textContent,
        viewport: { width: viewport.clientWidth, height: viewport.clientHeight },
        box: { x: b.x - v.x, y: b.y - v.y, width: b.width, height: b.height },
        layer: (() => {
          const m = new DOMMatrix(getComputedStyle(layer).transform);
          // The layers are the canvas's unpainted sources: hiding the compare
          // layer is its own style, the screenshots show the effect.
          return { shift: [m.e, m.f], scale: m.a, visibility: layer.style.visibility || 'visible' };
        })(),
        mode: c.className,
      };`);
  const stateBecomes = (what, test) =>
    waitFor(what, async () => {
      const s = await state();
      return test(s) && s;
    }, 5000).catch(async (e) => {
      throw new Error(`${e.message}; the page shows ${JSON.stringify(await state())}`);
    });
  const near = (a, b) => Math.abs(a - b) <= 0.5;
  const percent = (scale) => `${Math.round(scale * 100)}%`;
  // The card's 400 x 300 box, whole and centred in the viewport at `scale`.
  const fitted = (s, scale) =>
    near(s.box.width, 400 * scale) && near(s.box.height, 300 * scale) &&
    near(s.box.x, (s.viewport.width - s.box.width) / 2) && near(s.box.y, (s.viewport.height - s.box.height) / 2);
  const shifted = (s, x, y) => s.layer.shift[0] === x && s.layer.shift[1] === y && s.layer.scale === 1;
  const fitScale = ({ width, height }) => Math.min(20, Math.max(0.1, Math.min(width / 400, height / 300)));

  it('each slot tells its file and size', async () => {
    const info = await app.run(`return [...document.querySelectorAll('.upload-box .slot-info')].map((e) => e.textContent.trim())`);
    assert.deepEqual(info, ['round3.png400 × 300', 'round4.png400 × 300']);
    assert.equal(await app.run(`return !!document.querySelector('.size-note')`), false);
  });

  it('0 fits, + and - zoom about the centre, the readout follows; at both layouts', async () => {
    for (const size of [null, [1920, 1080]]) {
      if (size) {
        await setWindowRect(app, { width: size[0], height: size[1] });
        await waitFor('the page to take the window size', () =>
          app.run('return innerWidth === arguments[0] && innerHeight === arguments[1]', ...size));
        await transitionsEnded(app);
      }
      const at = size ? size.join('x') : 'the start size';
      // Every header control is on screen beside "重置视图".
      const header = await app.run(`const r = (e) => e.getBoundingClientRect();
        return [...document.querySelectorAll('header .controls button')].map((b) => ({ text: b.textContent.trim(), right: r(b).right, width: r(b).width }))
          .concat([{ page: innerWidth }]);`);
      const page = header.pop().page;
      assert.ok(header.every((b) => b.width > 0 && b.right <= page), `at ${at} the header's buttons fit: ${JSON.stringify(header)}`);
      const labels = header.map((b) => b.text);
      assert.equal(labels.indexOf('适合窗口'), labels.indexOf('重置视图') + 1);

      await pressKeys(app, '0');
      const fit = await stateBecomes(`the fit at ${at}`, (s) => fitted(s, fitScale(s.viewport)));
      const scale = fitScale(fit.viewport);
      assert.equal(fit.readout, percent(scale), `readout after the fit at ${at}`);
      await pressKeys(app, '+');
      const zoomed = await stateBecomes(`a step in at ${at}`, (s) => fitted(s, scale * 1.1));
      assert.equal(zoomed.readout, percent(scale * 1.1));
      await pressKeys(app, '-', '-');
      const out = await stateBecomes(`two steps out at ${at}`, (s) => fitted(s, scale * 1.1 * 0.9 * 0.9));
      assert.equal(out.readout, percent(scale * 1.1 * 0.81));
      await pressKeys(app, '0');
      await stateBecomes(`the fit again at ${at}`, (s) => fitted(s, scale));
    }
  });

  it('arrows nudge the layer, 1/2/3 step the modes, a focused slider keeps its arrows', async () => {
    await pressKeys(app, KEY.ArrowRight, KEY.ArrowRight, KEY.ArrowRight, { down: KEY.Shift }, KEY.ArrowDown, { up: KEY.Shift });
    await stateBecomes('the layer nudged', (s) => shifted(s, 3, 10));
    assert.equal(await controlValueBecomes(app, '水平位移 X', '3'), '3');
    assert.equal(await controlValueBecomes(app, '垂直位移 Y', '10'), '10');
    await pressKeys(app, { down: KEY.Shift }, KEY.ArrowUp, { up: KEY.Shift }, KEY.ArrowLeft, KEY.ArrowLeft, KEY.ArrowLeft);
    await stateBecomes('the layer back', (s) => shifted(s, 0, 0));

    for (const [key, mode] of [['3', 'normal'], ['2', 'blink'], ['1', 'difference']]) {
      await pressKeys(app, key);
      await stateBecomes(`mode ${mode}`, (s) => s.mode === `mode-${mode}`);
    }

    // Focused, the slider takes the arrow itself: one step, not two.
    assert.ok(await app.run(`const s = [...document.querySelectorAll('.control-group')].find((g) => g.textContent.includes('水平位移 X')).querySelector('input');
      s.focus(); return document.activeElement === s;`));
    await pressKeys(app, KEY.ArrowRight);
    assert.equal(await controlValueBecomes(app, '水平位移 X', '1'), '1');
    await transitionsEnded(app);
    assert.ok(shifted(await state(), 1, 0), 'the layer moved by the slider\'s one step');
    // Escape hands the arrows back to the page.
    await pressKeys(app, KEY.Escape, KEY.ArrowLeft);
    await stateBecomes('the layer nudged back by the page', (s) => shifted(s, 0, 0));
    assert.equal(await app.run('return document.activeElement === document.body'), true);
  });

  it('Space held shows the base alone, its repeat changes nothing, its release shows the overlay again', async () => {
    // The card's white margin, well inside the box: identical images give
    // white there, the base alone (inverted) gives black.
    const margin = async (name) => {
      await transitionsEnded(app);
      const shot = await screenshot(app, name);
      const { box } = await layers(app);
      const [x0, y0] = [Math.ceil(box.x) + 4, Math.ceil(box.y) + 4];
      const side = Math.floor((60 * box.width) / 400) - 8;
      return shot.share(x0, y0, x0 + side, y0 + side, isWhite);
    };
    assert.equal(await margin('keys-overlay.png'), 1, 'the overlay of identical images is white');
    await pressKeys(app, { down: KEY.Space });
    await stateBecomes('the compare layer hidden', (s) => s.layer.visibility === 'hidden');
    assert.equal(await margin('keys-space-held.png'), 0, 'the base alone shows its margin black');
    await pressKeys(app, { down: KEY.Space });
    await transitionsEnded(app);
    assert.equal((await state()).layer.visibility, 'hidden', 'a repeat leaves the layer hidden');
    await pressKeys(app, { up: KEY.Space });
    await stateBecomes('the compare layer shown', (s) => s.layer.visibility === 'visible');
    assert.equal(await margin('keys-space-released.png'), 1, 'the overlay is back');
  });

  it('Ctrl+O asks for the chooser of an empty slot only', async () => {
    // Which slot's file input was asked to open its chooser.
    await app.run(`window.__chooser = [];
      document.querySelectorAll('.upload-box').forEach((box, i) => box.querySelector('input[type=file]')
        .addEventListener('click', (e) => { window.__chooser.push(i ? 'compare' : 'base'); e.preventDefault(); }));`);
    const ctrlO = () => pressKeys(app, { down: KEY.Control }, 'o', { up: KEY.Control });
    await ctrlO();
    await transitionsEnded(app);
    assert.deepEqual(await app.run('return window.__chooser'), [], 'with both slots filled, none');
    await app.run(`document.querySelectorAll('.upload-box')[1].querySelector('.btn-clear').click()`);
    await ctrlO();
    await waitFor('the compare slot\'s chooser', () => app.run('return window.__chooser.length > 0'));
    assert.deepEqual(await app.run('return window.__chooser'), ['compare']);
    assert.equal((await slotState(app, 'compare')).active, true, 'and that slot is selected, as by its button');
    await loadInto(app, 'compare', join(scratch, 'round4.png'));
  });

  it('F1 shows the keys, Escape closes them', async () => {
    await pressKeys(app, KEY.F1);
    const lines = await waitFor('the key overlay', () =>
      app.run(`const o = document.querySelector('.key-help'); return o && [...o.querySelectorAll('dt')].map((d) => d.textContent)`));
    assert.ok(lines.includes('Ctrl+Z') && lines.includes('0'), JSON.stringify(lines));
    await pressKeys(app, KEY.Escape);
    await waitFor('the overlay to close', () => app.run(`return !document.querySelector('.key-help')`));
  });
  it('Ctrl+Z takes back an alignment: the earlier image and the placement set by the keys', async () => {
    const sample = join(scratch, 'keys-sample');
    execFileSync(resolve(repo, 'build/ornivo-sample-pair'), [sample]);
    await loadInto(app, 'base', join(sample, 'page.png'));
    await loadInto(app, 'compare', join(sample, 'scan.jpg'));
    const slotInfo = () => app.run(`return [...document.querySelectorAll('.upload-box .slot-info')].map((e) => e.textContent.trim())`);
    assert.deepEqual(await slotInfo(), ['page.png874 × 1240', 'scan.jpg1100 × 1500']);
    assert.equal(await app.run(`return document.querySelector('.size-note')?.textContent`), '两图尺寸不一致');
    await pressKeys(app, KEY.ArrowRight, KEY.ArrowRight, { down: KEY.Shift }, KEY.ArrowUp, { up: KEY.Shift });
    await stateBecomes('the layer nudged', (s) => shifted(s, 2, -10));
    const earlier = (await layers(app))['layer-compare'].src;

    await recordStatus(app);
    await clickButton(app, '✨ 自动对齐');
    await waitForStatus(app, '自动对齐成功！', 240000);
    await stateBecomes('the placement reset', (s) => shifted(s, 0, 0));
    assert.deepEqual(await slotInfo(), ['page.png874 × 1240', '对齐结果874 × 1240']);
    assert.equal(await app.run(`return document.querySelector('.size-note')`), null);
    const undoShown = () => app.run(`return [...document.querySelectorAll('header button')].some((b) => b.textContent.trim() === '撤销对齐')`);
    assert.equal(await undoShown(), true);

    await recordStatus(app);
    await pressKeys(app, { down: KEY.Control }, 'z', { up: KEY.Control });
    await waitForStatus(app, '已撤销对齐');
    await stateBecomes('the placement back', (s) => shifted(s, 2, -10));
    const l = await layers(app);
    assert.equal(l['layer-compare'].src, earlier, 'the earlier image, by the same URL');
    assert.deepEqual([l['layer-compare'].width, l['layer-compare'].height, l['layer-compare'].complete], [1100, 1500, true]);
    assert.deepEqual(await slotInfo(), ['page.png874 × 1240', 'scan.jpg1100 × 1500']);
    assert.equal(await undoShown(), false, 'the undo is spent');
  });
});
