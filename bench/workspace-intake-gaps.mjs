#!/usr/bin/env node
// The longest gaps between animation frames while a fresh window takes in
// a 12 MP JPEG, a 21 MB 12 MP PNG and an A4 page, twice each, in two builds
// one after the other:
//
//   node bench/workspace-intake-gaps.mjs --old OLD_APP [--new NEW_APP] [--pairs DIR]
//
// OLD_APP and NEW_APP are ornivo-automation binaries (NEW_APP defaults to this
// tree's build). Inputs as for bench/workspace-intake-builds.mjs, which
// writes the JPEG (photo-12mp.jpg) into DIR; run it once first.
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { App, repo } from '../tests/e2e/harness.mjs';
import { loadByFileInput, recordStatus, sleep, waitForStatus } from '../tests/e2e/workspace-support.mjs';

const { values: opts } = parseArgs({
  options: {
    old: { type: 'string' },
    new: { type: 'string', default: resolve(repo, 'build/ornivo-automation') },
    pairs: { type: 'string', default: '/tmp/benchin' },
  },
});
if (!opts.old) throw new Error('--old OLD_APP is needed');
const dir = resolve(opts.pairs);
const files = ['photo-12mp.jpg', 'photo-12mp-base.png', 'page-a4-base.png'].map((name) => join(dir, name));
for (const f of files) if (!existsSync(f)) throw new Error(`${f} is missing`);

console.log('build | file | round | seconds to the message | frames | longest gaps (ms)');
for (const build of ['old', 'new']) {
  const app = await App.start({ binary: resolve(opts[build]) });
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
        console.log(`${build} | ${file.split('/').pop()} | ${round} | ${seconds.toFixed(2)} | ${gaps.length} | ${longest.join(', ')}`);
        await app.run(`[...document.querySelectorAll('button')].find((b) => b.title === '清除图片').click()`);
        await sleep(1500);
      }
    }
  } finally {
    await app.stop();
  }
}
