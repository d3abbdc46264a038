#!/usr/bin/env node
// The longest gaps between animation frames while a fresh window takes in
// a 12 MP JPEG, a 21 MB 12 MP PNG and an A4 page, twice each, in two builds
// one after the other:
//
//   node bench/window/workspace-intake-gaps.mjs --old OLD_APP [--new NEW_APP] [--pairs DIR] [--runs 1]
//                                               [--bin DIR]
//
// OLD_APP and NEW_APP are ornivo-automation binaries (NEW_APP defaults to this
// tree's build, BIN/ornivo-automation). Inputs as for
// bench/window/workspace-intake-builds.mjs, which writes the JPEG
// (photo-12mp.jpg) into DIR; run it once first. With --runs above 1 the two
// builds take turns at going first, each run in fresh windows.
import { benchOptions } from '../rounds/options.mjs';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { App } from '../../tests/e2e/harness.mjs';
import { loadByFileInput, recordStatus, sleep, waitForStatus } from '../../tests/e2e/workspace-support.mjs';
import { inRounds } from '../rounds/rounds.mjs';

const opts = benchOptions({ pairs: { type: 'string', default: '/tmp/benchin' } }, { runs: 1, old: 'required' });
const binaries = { old: opts.old, new: opts.app };
const dir = resolve(opts.pairs);
const files = ['photo-12mp.jpg', 'photo-12mp-base.png', 'page-a4-base.png'].map((name) => join(dir, name));
for (const f of files) if (!existsSync(f)) throw new Error(`${f} is missing`);

console.log('build | file | round | seconds to the message | frames | longest gaps (ms)');
await inRounds(['old', 'new'], opts.runs, async (build, run) => {
  const label = opts.runs > 1 ? `${build} (run ${run})` : build;
  const app = await App.start({ binary: binaries[build] });
  try {
    for (let round = 1; round <= 2; round++) {
      for (const file of files) {
        await recordStatus(app);
        // Every frame from just before the file is handed over to the message.
        await app.run(`const gaps = window.__gaps = []; let last = performance.now(); window.__stop = false;
          const tick = (t) => { gaps.push(t - last); last = t; if (!window.__stop) requestAnimationFrame(tick); };
          requestAnimationFrame(tick);`);
        const start = Date.now();
        await loadByFileInput(app, 'base', file);
        await waitForStatus(app, '图片处理完成', 600000);
        const seconds = (Date.now() - start) / 1000;
        const gaps = await app.run('window.__stop = true; return window.__gaps.slice(1);');
        const longest = [...gaps].sort((a, b) => b - a).slice(0, 3).map(Math.round);
        console.log(`${label} | ${file.split('/').pop()} | ${round} | ${seconds.toFixed(2)} | ${gaps.length} | ${longest.join(', ')}`);
        await app.run(`[...document.querySelectorAll('button')].find((b) => b.title === '清除图片').click()`);
        await sleep(1500);
      }
    }
  } finally {
    await app.stop();
  }
});
