#!/usr/bin/env node
// The window's resident memory at idle around bursts of alignments: --rounds
// (default 6) rounds of --calls (default 20) align_images calls made at once
// through window.ornivo.invoke on the sample pair, the window process's VmRSS
// read after each round once it is idle again.
//
//   node bench/window/burst-memory.mjs [--rounds 6] [--calls 20] [--settle 3] [--bin DIR] [--app APP]
//
// Set MALLOC_ARENA_MAX or other allocator variables in the environment to try
// them: the application inherits it.
import { benchOptions } from '../rounds/options.mjs';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App } from '../../tests/e2e/harness.mjs';
import { children } from './window-support.mjs';

const opts = benchOptions(
  { calls: { type: 'string', default: '20' }, settle: { type: 'string', default: '3' } },
  { runs: 6 },
);

const residentMiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

async function main() {
  const dir = mkdtempSync(join(tmpdir(), 'ornivo-burst-'));
  const app = await App.start({ binary: opts.app });
  try {
    execFileSync(opts.tool('ornivo-sample-pair'), [dir]);
    const base = readFileSync(join(dir, 'page.png')).toString('base64');
    const compare = readFileSync(join(dir, 'scan.jpg')).toString('base64');
    const window = children(app.driver.pid).find((pid) => !readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKit'));
    const idle = () => new Promise((r) => setTimeout(r, Number(opts.settle) * 1000));
    await idle();
    const figures = [residentMiB(window)];
    const calls = Number(opts.calls);
    for (let round = 1; round <= opts.runs; round++) {
      const started = performance.now();
      const answered = await app.runAsync(
        `const bytes = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
        const payload = () => ({ baseImgBytes: bytes(args[0]), compareImgBytes: bytes(args[1]) });
        const results = await Promise.allSettled(Array.from({ length: args[2] }, () => window.ornivo.invoke('align_images', payload())));
        return results.filter((r) => r.status === 'fulfilled').length;`,
        base, compare, calls,
      );
      const seconds = (performance.now() - started) / 1000;
      await idle();
      figures.push(residentMiB(window));
      console.log(`round ${round}: ${answered}/${calls} aligned in ${seconds.toFixed(1)} s; window at idle ${figures.at(-1).toFixed(0)} MiB`);
    }
    console.log(`window resident MiB at idle: before ${figures[0].toFixed(0)}, after ${figures.at(-1).toFixed(0)} ` +
      `(+${(figures.at(-1) - figures[0]).toFixed(0)}); MALLOC_ARENA_MAX=${process.env.MALLOC_ARENA_MAX ?? 'unset'}`);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
