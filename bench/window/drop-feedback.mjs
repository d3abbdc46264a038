#!/usr/bin/env node
// How soon the page answers a drop of a large file: from the drop to
// "正在处理图片..." and to "图片处理完成", in the running application.
//
//   node bench/window/drop-feedback.mjs [--megabytes 45] [--rounds 3] [--old PATH_TO_OLD_ornivo-automation]
//                                       [--bin DIR] [--app APP]
//
// The dropped file is a PNG of noise of about the given size. With --old, the
// old build and this one both run in every round, taking turns at going
// first, each on its own display; the drag source is BIN/ornivo-test-x.
// Times are taken in the page: from the last drag position it saw (the drop
// follows it at once) to each status text.
import { benchOptions } from '../rounds/options.mjs';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, Display, waitFor } from '../../tests/e2e/harness.mjs';
import { recordStatus, screenPoint, slotXPath, startDragSource, waitForStatus, writePng } from '../../tests/e2e/workspace-support.mjs';
import { inRounds, median, roundRatios, wayMedian } from '../rounds/rounds.mjs';

const opts = benchOptions({ megabytes: { type: 'string', default: '45' } }, { runs: 3, old: true });

function noisePng(dir, megabytes) {
  const width = 4096;
  const height = Math.ceil((Number(megabytes) * 1e6) / (width * 3));
  const rgba = new Uint8Array(randomBytes(width * height * 4));
  for (let i = 3; i < rgba.length; i += 4) rgba[i] = 255;
  return writePng(dir, 'noise.png', { width, height, rgba });
}

// Drags the file onto the compare slot; lets go once the page saw the pointer there.
async function dropOnto(app, source, slot) {
  const to = await screenPoint(app, slotXPath(slot));
  const client = await app.run(
    `const el = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     const b = el.getBoundingClientRect(); return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];`,
    slotXPath(slot),
  );
  await app.run(`window.__dragAt = null; window.__dragTime = 0;
    if (!window.__dragWatch) {
      window.__dragWatch = true;
      window.addEventListener('dragover', (e) => { if (e.isTrusted) { window.__dragAt = [e.clientX, e.clientY]; window.__dragTime = performance.now(); } }, true);
    }`);
  const { display } = app;
  await display.x('xdotool', 'mousemove', '--sync', String(source.x), String(source.y));
  await display.x('xdotool', 'mousedown', '1');
  for (let i = 1; i <= 10; i++) {
    const x = Math.round(source.x + ((to.x - source.x) * i) / 10);
    const y = Math.round(source.y + ((to.y - source.y) * i) / 10);
    await display.x('xdotool', 'mousemove', '--sync', String(x), String(y));
  }
  let nudge = 0;
  await waitFor('the page to see the drag over the slot', async () => {
    const at = await app.run('return window.__dragAt');
    if (at && Math.abs(at[0] - client[0]) <= 2 && Math.abs(at[1] - client[1]) <= 2) return true;
    nudge = 1 - nudge;
    await display.x('xdotool', 'mousemove', '--sync', String(to.x + nudge), String(to.y));
    return false;
  }).finally(() => display.x('xdotool', 'mouseup', '1'));
}

async function round(binary, file) {
  const display = await Display.start();
  const app = await App.start({ display, binary });
  try {
    const source = await startDragSource(app.display, [file]);
    try {
      await recordStatus(app);
      await app.run(`window.__statusAt = {};
        const el = document.getElementById('status-msg');
        new MutationObserver(() => { const t = el.textContent.trim(); if (t && !(t in window.__statusAt)) window.__statusAt[t] = performance.now(); })
          .observe(el, { subtree: true, childList: true, characterData: true });`);
      await dropOnto(app, source, 'compare');
      await waitForStatus(app, '图片处理完成', 120000);
      const [drag, at] = await app.run('return [window.__dragTime, window.__statusAt]');
      return { working: at['正在处理图片...'] - drag, done: at['图片处理完成'] - drag };
    } finally {
      source.child.kill();
    }
  } finally {
    await app.stop();
    await display.stop();
  }
}

const dir = mkdtempSync(join(tmpdir(), 'ornivo-drop-'));
try {
  const file = noisePng(dir, opts.megabytes);
  console.log(`dropped file: ${(statSync(file).size / 1e6).toFixed(1)} MB PNG`);
  const builds = opts.old ? { old: opts.old, new: opts.app } : { new: opts.app };
  const rows = await inRounds(Object.keys(builds), opts.runs, async (name, r) => {
    const t = await round(builds[name], file);
    console.log(`${name} round ${r}: 正在处理图片... after ${t.working.toFixed(0)} ms, 图片处理完成 after ${t.done.toFixed(0)} ms`);
    return t;
  });
  for (const name of Object.keys(builds)) {
    const of = (figure) => wayMedian(rows, name, (t) => t[figure]).toFixed(0);
    console.log(`${name}: median 正在处理图片... ${of('working')} ms, 图片处理完成 ${of('done')} ms`);
  }
  if (opts.old) {
    for (const figure of ['working', 'done']) {
      const ratios = roundRatios(rows, 'old', 'new', (t) => t[figure]);
      console.log(`old/new per round, ${figure === 'working' ? '正在处理图片...' : '图片处理完成'}: ${ratios.map((r) => r.toFixed(2)).join(' ')} (median ${median(ratios).toFixed(2)})`);
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
