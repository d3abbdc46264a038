#!/usr/bin/env node
// A tolerance change after a search in the window: from the slider's input
// event to the marks it brings shown, in one run:
//
//   node bench/window/workspace-differences-refine.mjs [--pairs DIR] [--runs 10] [--names page-a4]
//                                                      [--low 10] [--high 160] [--bin DIR] [--app APP]
//
// Each pair's compare image as registered by ornivo-align (what the window
// searches after "✨ 自动对齐"). One full search, then the slider set to
// --high and back to --low in turn, one input event each (as one step of a
// dragged slider sends it); every change is timed from the input event to a
// frame drawn after the count line shows the answer, split at the bridge call
// (refine_differences, no images sent). The two values must give different
// counts, or the answer cannot be seen arriving. Pairs from
// BIN/ornivo-bench-inputs (written into a temporary folder unless --pairs names one).
import { benchOptions, benchPairs } from '../rounds/options.mjs';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, waitFor } from '../../tests/e2e/harness.mjs';
import { clickButton, decodePng, encodePng } from '../../tests/e2e/workspace-support.mjs';
import { load } from './window-support.mjs';

const opts = benchOptions(
  { names: { type: 'string', default: 'page-a4' }, low: { type: 'string', default: '10' }, high: { type: 'string', default: '160' } },
  { runs: 10, pairs: true },
);

// Records every bridge call: its command, whether it carried image bytes,
// when it was made and when it returned.
function recordBridge(app) {
  return app.run(`const real = window.ornivo.invoke;
    window.__calls = [];
    window.ornivo = { invoke: async (command, args) => {
      const call = { command, bytes: Object.values(args).some((v) => v instanceof Uint8Array), called: performance.now() };
      window.__calls.push(call);
      try { return await real(command, args); } finally { call.returned = performance.now(); }
    } };`);
}

// Three grey patches (light, middle, dark) painted into the registered image,
// so that the two tolerances find different sets: an aligned pair alone has
// nothing left to find.
function markPatches(path) {
  const picture = decodePng(readFileSync(path));
  [190, 120, 40].forEach((grey, i) => {
    for (let y = 600 + 900 * i; y < 630 + 900 * i && y < picture.height; y++) {
      for (let x = 300 + 500 * i; x < 340 + 500 * i && x < picture.width; x++) {
        picture.rgba.fill(grey, (y * picture.width + x) * 4, (y * picture.width + x) * 4 + 3);
      }
    }
  });
  writeFileSync(path, encodePng(picture));
}

const countText = (app) => app.run(`return document.querySelector('.diff-section .diff-count').textContent.trim()`);

async function search(app) {
  await clickButton(app, '🔍 查找差异');
  return waitFor('the search', async () => (await countText(app)) || null, 900000, 50);
}

// Sets the slider with one input event and times it to the count shown.
async function change(app, value) {
  await app.run(`const t = window.__refine = { input: 0, shown: 0, count: '', marks: 0, calls: window.__calls.length };
    const slider = document.querySelector('.diff-section input[type="range"]');
    const count = document.querySelector('.diff-section .diff-count');
    const before = count.textContent.trim();
    window.__refineObserver?.disconnect();
    window.__refineObserver = new MutationObserver(async () => {
      const text = count.textContent.trim();
      if (t.count || text === before) return;
      t.count = text;
      t.marks = document.querySelectorAll('#diff-marks rect.mark').length;
      await new Promise((r) => requestAnimationFrame(r));
      t.shown = performance.now();
    });
    window.__refineObserver.observe(count, { subtree: true, childList: true, characterData: true });
    slider.value = String(arguments[0]);
    t.input = performance.now();
    slider.dispatchEvent(new Event('input', { bubbles: true }));`, value);
  const t = await waitFor(`the answer for ${value}`, () => app.run('return window.__refine.shown ? window.__refine : null'), 60000, 10);
  const calls = await app.run('return window.__calls.slice(arguments[0])', t.calls);
  const refine = calls.find((c) => c.command === 'refine_differences');
  if (!refine || calls.some((c) => c.bytes)) throw new Error(`expected one refine without images, got ${JSON.stringify(calls)}`);
  return {
    ms: Math.round(t.shown - t.input),
    call: Math.round(refine.returned - refine.called),
    count: t.count,
    marks: t.marks,
  };
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function main() {
  const pairs = benchPairs(opts);
  const scratch = mkdtempSync(join(tmpdir(), 'ornivo-refine-'));
  const app = await App.start({ binary: opts.app });
  try {
    await recordBridge(app);
    for (const name of opts.names.split(',')) {
      const base = join(pairs.dir, `${name}-base.png`);
      const scan = join(pairs.dir, `${name}-compare.png`);
      if (!existsSync(base) || !existsSync(scan)) throw new Error(`no ${name} pair in ${pairs.dir}`);
      const registered = join(scratch, `${name}-registered.png`);
      execFileSync(opts.tool('ornivo-align'), [base, scan, registered], { stdio: 'ignore' });
      markPatches(registered);
      await load(app, 'base', base);
      await load(app, 'compare', registered);
      const size = await app.run(`return document.querySelector('#layer-base').getAttribute('width') + ' x ' +
        document.querySelector('#layer-base').getAttribute('height')`);
      await change(app, Number(opts.low)).catch(() => {});
      const first = await search(app);
      console.log(JSON.stringify({ pair: name, size, search: first }));
      const rows = [];
      for (let run = 1; run <= opts.runs; run++) {
        const value = run % 2 ? Number(opts.high) : Number(opts.low);
        const row = { pair: name, run, tolerance: value, ...(await change(app, value)) };
        rows.push(row);
        console.log(JSON.stringify(row));
      }
      console.log(`${name} (${size}): input to marks shown, median ${median(rows.map((r) => r.ms))} ms ` +
        `(min ${Math.min(...rows.map((r) => r.ms))}, max ${Math.max(...rows.map((r) => r.ms))}); ` +
        `refine_differences call median ${median(rows.map((r) => r.call))} ms, ${rows.length} runs`);
    }
  } finally {
    await app.stop();
    rmSync(scratch, { recursive: true, force: true });
    pairs.done();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
