#!/usr/bin/env node
// A difference search in the window against ornivo-diff on the same pair, one
// after the other in every round, in one run:
//
//   node bench/window/workspace-differences.mjs [--pairs DIR] [--runs 3] [--names page-a4,photo-12mp]
//                                               [--bin DIR] [--app APP]
//
// Each pair twice: its compare image as registered by ornivo-align (what the
// window searches after "✨ 自动对齐") and the raw, unregistered scan (changes
// everywhere, many marks to draw).
// Window: from the click on "🔍 查找差异" (the button's own click event) to the
// count shown with the marks and a frame drawn after it; split into the page
// reading the slots' bytes (click to the bridge call), the bridge call itself
// (the bytes to the host and the search), and the page showing the answer.
// Tool: wall time of `BIN/ornivo-diff BASE COMPARE --json`. Both run the
// engine of this build. Pairs from BIN/ornivo-bench-inputs (written into a
// temporary folder unless --pairs names one).
import { benchOptions, benchPairs } from '../rounds/options.mjs';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, waitFor } from '../../tests/e2e/harness.mjs';
import { clickButton } from '../../tests/e2e/workspace-support.mjs';
import { inRounds } from '../rounds/rounds.mjs';
import { load } from './window-support.mjs';

const opts = benchOptions({ names: { type: 'string', default: 'page-a4,photo-12mp' } }, { runs: 3, pairs: true });

// Times every bridge call the page makes from now on.
function timeBridge(app) {
  return app.run(`const real = window.ornivo.invoke;
    window.ornivo = { invoke: async (command, args) => {
      const t = window.__diff || {};
      t.called = performance.now();
      try { return await real(command, args); } finally { t.returned = performance.now(); }
    } };`);
}

async function inWindow(app) {
  await app.run(`const t = window.__diff = { clicked: 0, shown: 0, count: '', marks: 0 };
    const button = document.querySelector('.diff-section .find-btn');
    button.addEventListener('click', () => { t.clicked = performance.now(); }, { capture: true, once: true });
    const count = document.querySelector('.diff-section .diff-count');
    window.__diffObserver?.disconnect();
    window.__diffObserver = new MutationObserver(async () => {
      const text = count.textContent.trim();
      if (!t.clicked || t.count || !text) return;
      t.count = text;
      t.marks = document.querySelectorAll('#diff-marks rect.mark').length;
      await new Promise((r) => requestAnimationFrame(r));
      t.shown = performance.now();
    });
    window.__diffObserver.observe(count, { subtree: true, childList: true, characterData: true });`);
  await clickButton(app, '🔍 查找差异');
  const t = await waitFor('the search', () => app.run('return window.__diff.shown ? window.__diff : null'), 900000, 20);
  const s = (from, to) => Math.round(to - from) / 1000;
  return { seconds: s(t.clicked, t.shown), read: s(t.clicked, t.called), call: s(t.called, t.returned),
    show: s(t.returned, t.shown), count: t.count, marks: t.marks };
}

function withTool(base, compare) {
  const start = process.hrtime.bigint();
  const r = spawnSync(opts.tool('ornivo-diff'), [base, compare, '--json'], { stdio: 'ignore' });
  if (r.status !== 0 && r.status !== 1) throw new Error(`ornivo-diff exited with ${r.status}`);
  return Number(process.hrtime.bigint() - start) / 1e9;
}

async function main() {
  const pairs = benchPairs(opts);
  const dir = pairs.dir;
  const scratch = mkdtempSync(join(tmpdir(), 'ornivo-diff-'));
  const names = opts.names.split(',');
  const app = await App.start({ binary: opts.app });
  const rows = [];
  try {
    await timeBridge(app);
    for (const name of names) {
      const base = join(dir, `${name}-base.png`);
      const scan = join(dir, `${name}-compare.png`);
      if (!existsSync(base) || !existsSync(scan)) throw new Error(`no ${name} pair in ${dir}`);
      const registered = join(scratch, `${name}-registered.png`);
      execFileSync(opts.tool('ornivo-align'), [base, scan, registered], { stdio: 'ignore' });
      await load(app, 'base', base);
      for (const [variant, compare] of [['registered', registered], ['raw', scan]]) {
        await load(app, 'compare', compare);
        await inRounds(['tool', 'window'], opts.runs, async (way, run) => {
          const row = { pair: name, variant, run, way };
          if (way === 'tool') Object.assign(row, { seconds: withTool(base, compare) });
          else Object.assign(row, await inWindow(app));
          rows.push(row);
          console.log(JSON.stringify(row));
        });
      }
    }
    console.log('\npair | compare | run | ornivo-diff s | window s | window / tool | read, call, show s | shown');
    for (const name of names) {
      for (const variant of ['registered', 'raw']) {
        for (let run = 1; run <= opts.runs; run++) {
          const of = (way) => rows.find((r) => r.pair === name && r.variant === variant && r.run === run && r.way === way);
          const [tool, win] = [of('tool'), of('window')];
          console.log(`${name} | ${variant} | ${run} | ${tool.seconds.toFixed(2)} | ${win.seconds.toFixed(2)} | ` +
            `${(win.seconds / tool.seconds).toFixed(2)} | ${win.read}, ${win.call}, ${win.show} | ${win.count}`);
        }
      }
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
