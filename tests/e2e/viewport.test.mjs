// The viewport in the real window: what is on screen once input pauses,
// pixels at 100 % on plain and HiDPI screens, and the swipe and side by side
// views.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, waitFor } from './harness.mjs';
import {
  Picture,
  clickButton,
  loadByFileInput,
  pointerDrag,
  recordStatus,
  screenPoint,
  screenshot,
  setWindowRect,
  sleep,
  waitForStatus,
  writePng,
} from './workspace-support.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'ornivo-viewport-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

async function loadInto(app, slot, path) {
  await recordStatus(app);
  await loadByFileInput(app, slot, path);
  await waitForStatus(app, '图片处理完成');
}

// Once input has stopped, the picture is painted anew: no pane's canvas is
// still moved from where it was painted.
async function settled(app) {
  await sleep(400);
  await waitFor('the picture painted anew', () =>
    app.run(`return [...document.querySelectorAll('.overlay-pane canvas')].every((c) => !c.style.transform)`),
  );
}

// The viewport, the canvas container (the view: its corner and scale) and the
// window's device ratio, in page pixels.
const geometry = (app) =>
  app.run(`const vp = document.getElementById('viewport').getBoundingClientRect();
    const box = document.getElementById('canvas-container').getBoundingClientRect();
    const c = document.getElementById('canvas-container');
    return { vp: { x: vp.x, y: vp.y, width: vp.width, height: vp.height }, box: { x: box.x, y: box.y },
      scale: box.width / c.offsetWidth, ratio: devicePixelRatio };`);

// The viewport's device pixels of a screenshot, as one buffer row by row.
function viewportPixels(shot, { vp, ratio }) {
  const [x0, y0] = [Math.ceil(vp.x * ratio), Math.ceil(vp.y * ratio)];
  const [x1, y1] = [Math.floor((vp.x + vp.width) * ratio), Math.floor((vp.y + vp.height) * ratio)];
  const rows = [];
  for (let y = y0; y < y1; y++) rows.push(shot.rgba.subarray((y * shot.width + x0) * 4, (y * shot.width + x1) * 4));
  return Buffer.concat(rows);
}

// A page with fine detail: 1-px rules, a gradient, blocks.
function detailed(width, height, shift = 0) {
  const p = new Picture(width, height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const v = (x + shift) % 7 === 0 || y % 11 === 0 ? 0 : ((x * 255) / width) | 0;
      p.rgba[i] = v;
      p.rgba[i + 1] = (y * 255) / height;
      p.rgba[i + 2] = (x + y) % 3 === 0 ? 40 : 220;
    }
  }
  return p.fill(300 + shift, 200, 420 + shift, 260, [10, 10, 10]);
}

describe('after input pauses', () => {
  let app;
  before(async () => {
    app = await App.start();
    await loadInto(app, 'base', writePng(scratch, 'detail-base.png', detailed(1600, 1200)));
    await loadInto(app, 'compare', writePng(scratch, 'detail-compare.png', detailed(1600, 1200, 3)));
  });
  after(() => app?.stop());

  it('the screen shows exactly what a full repaint shows, zoomed in and out', async () => {
    // The zoom readout and the status line lie over the picture; their
    // rounded edges are blended anew with whatever the window repaints.
    await app.run(`for (const el of document.querySelectorAll('.zoom-readout, #status-msg')) el.style.visibility = 'hidden'`);
    const g = await geometry(app);
    const centre = await screenPoint(app, "//*[@id='viewport']");
    const before = viewportPixels(await screenshot(app), g);
    for (const [button, steps] of [['4', 3], ['5', 12]]) {
      await pointerDrag(app.display, centre, { x: centre.x - 137, y: centre.y - 91 });
      const wheel = ['mousemove', String(centre.x + 40), String(centre.y + 25)];
      for (let i = 0; i < steps; i++) wheel.push('click', button, 'sleep', '0.03');
      await app.display.x('xdotool', ...wheel);
      await settled(app);
      const view = await geometry(app);
      const moved = viewportPixels(await screenshot(app, `after-input-${button}.png`), view);
      assert.notDeepEqual(moved, before, 'the view moved');
      // A mode there and back paints everything again from the layers.
      await app.display.x('xdotool', 'key', '3', 'key', '1');
      await settled(app);
      const repainted = viewportPixels(await screenshot(app, `repainted-${button}.png`), view);
      assert.ok(moved.equals(repainted), `at ${(view.scale * 100).toFixed(0)} % the screen equals a full repaint`);
    }
  });
});

describe('pixels at 100 %', () => {
  // A 1-px checkerboard, 240 px square.
  const board = new Picture(240, 240);
  for (let y = 0; y < 240; y++) for (let x = 0; x < 240; x++) if ((x + y) % 2) board.fill(x, y, x + 1, y + 1, [0, 0, 0]);

  for (const scale of [1, 2]) {
    it(`a 1-px checkerboard is pure black and white on screen at GDK_SCALE=${scale}`, async () => {
      const app = await App.start({ scale, screen: scale === 2 ? '3840x2160' : undefined });
      try {
        await loadInto(app, 'base', writePng(scratch, 'board.png', board));
        await settled(app);
        const g = await geometry(app);
        assert.equal(g.ratio, scale);
        assert.equal(g.scale, 1);
        const shot = await screenshot(app, `checkerboard-${scale}.png`);
        // The board within a pixel's margin, in device pixels.
        const x0 = Math.ceil((g.box.x + 1) * scale);
        const y0 = Math.ceil((g.box.y + 1) * scale);
        const x1 = Math.floor((g.box.x + 239) * scale);
        const y1 = Math.floor((g.box.y + 239) * scale);
        const pure = (v) => v === 0 || v === 255;
        const bad = shot.offenders(x0, y0, x1, y1, (r, gr, b) => pure(r) && r === gr && gr === b);
        assert.equal(bad.count, 0, `not black or white: ${bad.found.join(' ')}`);
        // Each image pixel a solid block of scale x scale, its neighbours the other colour.
        let wrong = 0;
        for (let y = y0; y + scale < y1; y++) {
          for (let x = x0; x + scale < x1; x++) {
            if (shot.pixel(x, y)[0] === shot.pixel(x + scale, y)[0]) wrong++;
            if (shot.pixel(x, y)[0] !== shot.pixel(x + scale, y + scale)[0]) wrong++;
          }
        }
        assert.equal(wrong, 0, 'the board alternates pixel by pixel');
      } finally {
        await app.stop();
      }
    });
  }
});

describe('swipe and side by side', () => {
  let app;
  // Both grey paper with a black block, the compare layer's 20 px right of
  // the base's; across the base a darker stripe the compare layer lacks.
  const PAPER = [200, 200, 200];
  const block = { x: 300, y: 200, width: 60, height: 60 };
  const stripe = { y: 600, height: 50 };
  before(async () => {
    app = await App.start();
    await setWindowRect(app, { width: 1400, height: 900 });
    const base = new Picture(900, 700).fill(0, 0, 900, 700, PAPER).fill(300, 200, 360, 260, [0, 0, 0]);
    base.fill(0, stripe.y, 900, stripe.y + stripe.height, [100, 100, 100]);
    const compare = new Picture(900, 700).fill(0, 0, 900, 700, PAPER).fill(320, 200, 380, 260, [0, 0, 0]);
    await loadInto(app, 'base', writePng(scratch, 'side-base.png', base));
    await loadInto(app, 'compare', writePng(scratch, 'side-compare.png', compare));
    await clickButton(app, '🔍 查找差异');
    await waitFor('the marks', () => app.run(`return document.querySelectorAll('#diff-marks rect.mark').length > 0`), 60000);
    // The review list goes, so the panes have the width these pans are measured for.
    await app.display.x('xdotool', 'key', 'l');
    await waitFor('the review list hidden', () => app.run(`return !document.querySelector('.review-panel')`));
  });
  after(() => app?.stop());

  // What the screen shows at a page point: base, compare or other.
  const grey = (value) => (p) => p.slice(0, 3).every((v) => Math.abs(v - value) <= 2);
  // After the modes' default filters (contrast 200 %): the stripe, the paper, ink.
  const isStripe = grey(73);
  const isPaper = grey(255);
  const isInk = grey(0);
  const at = (shot, g, x, y) => shot.pixel(Math.round(x * g.ratio), Math.round(y * g.ratio));

  it('swipe: base left of the divider, the compare layer right; keys and a drag move it, a pan leaves it', async () => {
    await app.display.x('xdotool', 'key', '4');
    await waitFor('swipe', () => app.run(`return !!document.querySelector('.swipe-divider')`));
    assert.equal(await app.run(`return [...document.querySelectorAll('header button.active')].map((b) => b.textContent.trim()).join()`), '卷帘');
    await app.display.x('xdotool', 'key', 'bracketright', 'key', 'bracketright', 'key', 'bracketleft');
    const split = async (share) => {
      await settled(app);
      const g = await geometry(app);
      const left = await app.run(`return document.querySelector('.swipe-divider').getBoundingClientRect().x + 5.5`);
      assert.ok(Math.abs(left - (g.vp.x + share * g.vp.width)) < 1, `the divider at ${share} of the viewport`);
      const shot = await screenshot(app, `swipe-${share}.png`);
      const y = g.box.y + (stripe.y + 25) * g.scale;
      assert.ok(isStripe(at(shot, g, left - 12, y)), 'base left of the divider');
      assert.ok(isPaper(at(shot, g, left + 12, y)), 'the compare layer right of it');
      return { g, left };
    };
    const { g: start } = await split(0.55);
    const y = Math.round((await screenPoint(app, "//*[@id='viewport']")).y);
    const handle = await screenPoint(app, "//*[@class='swipe-divider']");
    await pointerDrag(app.display, { x: handle.x, y }, { x: handle.x - Math.round(0.25 * start.vp.width), y });
    const share = await app.run(`const vp = document.getElementById('viewport').getBoundingClientRect();
      return (document.querySelector('.swipe-divider').getBoundingClientRect().x + 5.5 - vp.x) / vp.width`);
    assert.ok(share < 0.45, `dragged to ${share}`);
    const before = await geometry(app);
    const centre = await screenPoint(app, "//*[@id='viewport']");
    await pointerDrag(app.display, { x: centre.x + 100, y: centre.y }, { x: centre.x + 40, y: centre.y + 30 });
    const { g } = await split(share);
    assert.ok(Math.abs(g.box.x - before.box.x + 60) < 1 && Math.abs(g.box.y - before.box.y - 30) < 1, 'the view panned');
  });

  it('side by side: both halves pan and zoom together, each with the marks', async () => {
    await app.display.x('xdotool', 'key', '5');
    await waitFor('side by side', () => app.run(`return !!document.querySelector('.side-divider')`));
    // Centred in a half at 100 %.
    await clickButton(app, '重置视图');
    const centre = await screenPoint(app, "//*[@id='viewport']");
    const check = async (name) => {
      await settled(app);
      const g = await geometry(app);
      const half = Math.floor(g.vp.width / 2);
      const shot = await screenshot(app, `side-${name}.png`);
      // The block's middle row, in each half from that half's left edge.
      const y = g.box.y + (block.y + 30) * g.scale;
      const x = (bx, pane) => g.box.x + pane * (g.vp.width - half) + bx * g.scale;
      assert.ok(isPaper(at(shot, g, x(block.x - 10, 0), y)) && isInk(at(shot, g, x(block.x + 10, 0), y)),
        `${name}: the base's block in the left half`);
      assert.ok(isPaper(at(shot, g, x(block.x + 10, 1), y)) && isInk(at(shot, g, x(block.x + 30, 1), y)),
        `${name}: the compare layer's block, 20 px further, in the right half`);
      // Each half outlines the regions: mark colours round the block in both.
      const isMark = (p) => (p[0] > 200 && p[1] < 110) || (p[1] > 200 && p[0] < 80) || (p[2] > 230 && p[0] < 110);
      for (const pane of [0, 1]) {
        let marks = 0;
        for (let bx = block.x - 8; bx < block.x + block.width + 30; bx++) {
          for (const by of [block.y - 3, block.y - 1, block.y, block.y + 1]) if (isMark(at(shot, g, x(bx, pane), g.box.y + by * g.scale))) marks++;
        }
        assert.ok(marks > 10, `${name}: marks in the ${pane ? 'right' : 'left'} half (${marks})`);
      }
      return g;
    };
    const first = await check('start');
    await pointerDrag(app.display, { x: centre.x - 200, y: centre.y }, { x: centre.x - 260, y: centre.y - 40 });
    const panned = await check('panned');
    assert.ok(Math.abs(panned.box.x - first.box.x + 60) < 1, 'the drag panned both');
    // The wheel over the compare layer's block, in the right half.
    const half = Math.floor(panned.vp.width / 2);
    const onScreen = (px, py) => [centre.x - (panned.vp.x + panned.vp.width / 2) + px, centre.y - (panned.vp.y + panned.vp.height / 2) + py];
    const [wx, wy] = onScreen(panned.box.x + panned.vp.width - half + (block.x + 50) * panned.scale, panned.box.y + (block.y + 30) * panned.scale);
    await app.display.x('xdotool', 'mousemove', String(Math.round(wx)), String(Math.round(wy)), 'click', '4', 'sleep', '0.05', 'click', '4');
    const zoomed = await check('zoomed');
    assert.ok(Math.abs(zoomed.scale - 1.21) < 1e-6, `the wheel zoomed both to ${zoomed.scale}`);
    // Zoomed about the pointer in the right half: the block under it stayed put.
    const still = (g) => g.box.x + (block.x + 50) * g.scale;
    assert.ok(Math.abs(still(zoomed) - still(panned)) < 1, 'the point under the wheel stays where it was');
  });
});
