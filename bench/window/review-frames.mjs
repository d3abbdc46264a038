#!/usr/bin/env node
// Frame gaps of the review list with 1,000 regions:
//
//   node bench/window/review-frames.mjs [--runs 1]
//
// A 2000 × 2000 base with 1,000 small squares that the compare image lacks;
// after the search, the list is scrolled with the wheel (240 steps), walked
// with N and C 40 times, then the current region marked with X and its comment
// opened and dropped with M and Esc 40 times. Prints, per run and phase, the frames, the
// 99th percentile and longest gaps between animation frames and how many
// passed 100 ms (N also repaints the overlay at the region).
import { benchOptions } from '../rounds/options.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, Display, waitFor } from '../../tests/e2e/harness.mjs';
import { Picture, clickButton, loadByFileInput, recordStatus, screenPoint, waitForStatus, writePng } from '../../tests/e2e/workspace-support.mjs';

const opts = benchOptions({}, { runs: 1 });
const dir = mkdtempSync(join(tmpdir(), 'ornivo-bench-review-'));
const base = new Picture(2000, 2000);
for (let i = 0; i < 1000; i++) {
  const x = (i % 40) * 48 + 20;
  const y = Math.floor(i / 40) * 72 + 20;
  base.fill(x, y, x + 4, y + 4, [0, 0, 0]);
}
const files = { base: writePng(dir, 'base.png', base), compare: writePng(dir, 'compare.png', new Picture(2000, 2000)) };

console.log('run | phase | regions | rows made | frames | p99 ms | longest gaps (ms) | gaps > 100 ms');
try {
  for (let run = 1; run <= opts.runs; run++) {
    const display = await Display.start();
    const app = await App.start({ display, binary: opts.app });
    try {
      for (const slot of ['base', 'compare']) {
        await recordStatus(app);
        await loadByFileInput(app, slot, files[slot]);
        await waitForStatus(app, '图片处理完成');
      }
      await clickButton(app, '🔍 查找差异');
      const count = await waitFor('the count', () => app.run(`return document.querySelector('.diff-count')?.textContent || null`), 120000);
      const rows = await app.run(`return document.querySelectorAll('.review-row').length`);
      await app.run(`window.__gaps = []; let last = performance.now();
        const tick = (t) => { window.__gaps.push(t - last); last = t; if (window.__gaps.length < 100000) requestAnimationFrame(tick); };
        requestAnimationFrame(tick);`);
      const p = await screenPoint(app, "//*[contains(@class,'review-list')]");
      await app.display.x('xdotool', 'mousemove', String(p.x), String(p.y));
      for (let i = 0; i < 6; i++) await app.display.x('xdotool', 'click', '--repeat', '40', '--delay', '15', '5');
      const scrolled = await app.run(`return window.__gaps.length`);
      await app.display.x('xdotool', 'key', '--delay', '30', ...Array(40).fill(['n', 'c']).flat());
      const walked = await app.run(`return window.__gaps.length`);
      await app.display.x('xdotool', 'key', '--delay', '30', ...Array(40).fill(['x', 'm', 'Escape']).flat());
      for (const [phase, from, to] of [['wheel', 2, scrolled], ['N, C', scrolled, walked], ['X, M, Esc', walked, undefined]]) {
        const g = await app.run(`const g = window.__gaps.slice(arguments[0], arguments[1] ?? undefined).sort((a, b) => b - a);
          return { frames: g.length, p99: g[Math.floor(g.length / 100)], longest: g.slice(0, 3), over: g.filter((x) => x > 100).length }`, from, to ?? null);
        console.log(`${run} | ${phase} | ${count} | ${rows} | ${g.frames} | ${g.p99.toFixed(1)} | ${g.longest.map(Math.round).join(', ')} | ${g.over}`);
      }
    } finally {
      await app.stop();
      await display.stop();
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
