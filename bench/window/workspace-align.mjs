#!/usr/bin/env node
// An alignment in the window against ornivo-align on the same pair, one after
// the other in every round, in one run:
//
//   node bench/window/workspace-align.mjs [--pairs DIR] [--runs 2] [--names page-a4,photo-12mp]
//                                         [--old OLD_APP] [--bin DIR] [--app APP]
//
// Window: from the click on "✨ 自动对齐" (the button's own click event) to the
// registered image on screen and a frame drawn after it. A page that draws
// the overlay into a canvas places the result with its picture already
// decoded, together with the message; an earlier page showed the compare
// layer's image element, so there the wait includes that image's decoding.
// Tool: wall time of `BIN/ornivo-align BASE COMPARE OUT`. Both run the
// engine of this build. Pairs from BIN/ornivo-bench-inputs (written into a
// temporary folder unless --pairs names one). With --old, the window of
// another build (an ornivo-automation) takes its turn in every round too, so
// that old and new are measured side by side.
import { benchOptions, benchPairs } from '../rounds/options.mjs';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, waitFor } from '../../tests/e2e/harness.mjs';
import { clickButton } from '../../tests/e2e/workspace-support.mjs';
import { inRounds } from '../rounds/rounds.mjs';
import { load } from './window-support.mjs';

const opts = benchOptions({ names: { type: 'string', default: 'page-a4,photo-12mp' } }, { runs: 2, pairs: true, old: true });

async function inWindow(app) {
  await app.run(`const t = window.__align = { clicked: 0, shown: 0, outcome: '' };
    const button = document.querySelector('header .magic-btn');
    button.addEventListener('click', () => { t.clicked = performance.now(); }, { capture: true, once: true });
    const status = document.getElementById('status-msg');
    window.__alignObserver?.disconnect();
    window.__alignObserver = new MutationObserver(async () => {
      const text = status.textContent.trim();
      if (!t.clicked || t.outcome || !(text === '自动对齐成功！' || text.startsWith('对齐失败'))) return;
      t.outcome = text;
      if (!document.getElementById('overlay-canvas')) await document.getElementById('layer-compare').decode().catch(() => {});
      await new Promise((r) => requestAnimationFrame(r));
      t.shown = performance.now();
    });
    window.__alignObserver.observe(status, { subtree: true, childList: true, characterData: true });`);
  await clickButton(app, '✨ 自动对齐');
  const t = await waitFor('the alignment', () => app.run('return window.__align.shown ? window.__align : null'), 900000, 50);
  if (t.outcome !== '自动对齐成功！') throw new Error(`alignment failed: ${t.outcome}`);
  return (t.shown - t.clicked) / 1000;
}

function withTool(base, compare, out) {
  const start = process.hrtime.bigint();
  const r = spawnSync(opts.tool('ornivo-align'), [base, compare, out], { stdio: 'ignore' });
  if (r.status !== 0) throw new Error(`ornivo-align exited with ${r.status}`);
  return Number(process.hrtime.bigint() - start) / 1e9;
}

async function main() {
  const pairs = benchPairs(opts);
  const dir = pairs.dir;
  const scratch = mkdtempSync(join(tmpdir(), 'ornivo-align-'));
  const names = opts.names.split(',');
  const apps = { window: await App.start({ binary: opts.app }) };
  if (opts.old) apps.old = await App.start({ binary: opts.old });
  const ways = ['tool', ...Object.keys(apps)];
  const rows = [];
  try {
    for (const name of names) {
      const base = join(dir, `${name}-base.png`);
      const compare = join(dir, `${name}-compare.png`);
      if (!existsSync(base) || !existsSync(compare)) throw new Error(`no ${name} pair in ${dir}`);
      for (const app of Object.values(apps)) await load(app, 'base', base);
      // Each way goes first in turn.
      await inRounds(ways, opts.runs, async (way, run) => {
        let seconds;
        if (way === 'tool') {
          seconds = withTool(base, compare, join(scratch, 'out.png'));
        } else {
          // The compare slot gets the original again: the same pair as the tool's.
          await load(apps[way], 'compare', compare);
          await apps[way].runAsync('await new Promise((r) => setTimeout(r, 3500));');
          seconds = await inWindow(apps[way]);
        }
        rows.push({ pair: name, run, way, seconds });
        console.log(JSON.stringify(rows.at(-1)));
      });
    }
    const old = Boolean(apps.old);
    console.log(`\npair | run | ornivo-align s | window s | window / tool${old ? ' | old window s | old / tool | old / window' : ''}`);
    for (const name of names) {
      for (let run = 1; run <= opts.runs; run++) {
        const of = (way) => rows.find((r) => r.pair === name && r.run === run && r.way === way).seconds;
        let line = `${name} | ${run} | ${of('tool').toFixed(1)} | ${of('window').toFixed(1)} | ${(of('window') / of('tool')).toFixed(2)}`;
        if (old) line += ` | ${of('old').toFixed(1)} | ${(of('old') / of('tool')).toFixed(2)} | ${(of('old') / of('window')).toFixed(2)}`;
        console.log(line);
      }
    }
  } finally {
    for (const app of Object.values(apps)) await app.stop();
    rmSync(scratch, { recursive: true, force: true });
    pairs.done();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
