#!/usr/bin/env node
// Frame gaps in the window while it compares all pages of two documents:
//
//   node bench/window/documents-compare-frames.mjs [--documents DIR] [--pages 100] [--dpi 300] [--align] [--idle S] [--runs 1]
//
// DIR holds base.pdf and edited.pdf as ornivo-bench-document-pair writes them
// (A4 pages of text drawn with cairo); without it, a pair of --pages A4 pages
// of word blocks is written by hand (tests/e2e/document-support.mjs), every
// 25th page from the 3rd with a word more; --align ticks "逐页自动对齐". Prints, per run, the wall time of
// the comparison, the frames, the median, 95th percentile and longest gaps
// between animation frames, and how many gaps passed 100 ms; with --idle, the
// same for S seconds of the window at rest just before, as the machine's
// own share (other work on it delays frames too).
import { benchOptions } from '../rounds/options.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { App, waitFor } from '../../tests/e2e/harness.mjs';
import { textPage, writePdf } from '../../tests/e2e/document-support.mjs';
import { buttonXPath, clickElement, findElement, loadByFileInput, sleep } from '../../tests/e2e/workspace-support.mjs';

const opts = benchOptions(
  { documents: { type: 'string' }, pages: { type: 'string', default: '100' }, dpi: { type: 'string', default: '300' }, align: { type: 'boolean' }, idle: { type: 'string' } },
  { runs: 1 },
);
const made = opts.documents ? null : mkdtempSync(join(tmpdir(), 'ornivo-bench-documents-'));
const dir = opts.documents ? resolve(opts.documents) : made;
if (made) {
  const a4 = { width: 595, height: 842, rows: 60 };
  const pages = Array.from({ length: Number(opts.pages) }, (_, i) => textPage(i + 1, a4));
  writePdf(join(dir, 'base.pdf'), pages);
  writePdf(join(dir, 'edited.pdf'), pages.map((p, i) => (i % 25 === 2 ? { ...p, blocks: [...p.blocks, [80, 790, 40, 6]] } : p)));
}

const percentile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const text = (app, selector) => app.run(`const el = document.querySelector(arguments[0]); return el ? el.textContent.trim() : null;`, selector);

console.log('run | pages | seconds | frames | median ms | p95 ms | longest gaps (ms) | gaps > 100 ms | summary');
try {
  for (let run = 1; run <= opts.runs; run++) {
    const app = await App.start({ binary: opts.app });
    try {
      await loadByFileInput(app, 'base', join(dir, 'base.pdf'));
      await waitFor('the base document', () => text(app, '.doc-place'), 120000, 100);
      await loadByFileInput(app, 'compare', join(dir, 'edited.pdf'));
      await waitFor('both documents', () => app.run(`return document.querySelectorAll('.slot-page-number').length === 2`), 120000, 100);
      if (opts.dpi !== '300') {
        await app.run(`const s = document.querySelector('.doc-section select'); s.value = arguments[0]; s.dispatchEvent(new Event('change'));`, opts.dpi);
      }
      if (opts.align) await app.run(`document.querySelector('.doc-section input[type="checkbox"]').click()`);
      await sleep(2000);
      const record = () => app.run(`const gaps = window.__gaps = []; const at = window.__at = []; let last = performance.now();
        window.__stop = false; window.__from = last;
        const tick = (t) => { gaps.push(t - last); at.push(t - window.__from); last = t; if (!window.__stop) requestAnimationFrame(tick); };
        requestAnimationFrame(tick);`);
      const report = (label, seconds, gaps, summary) => {
        const sorted = [...gaps].sort((a, b) => a - b);
        const longest = sorted.slice(-3).reverse().map(Math.round);
        const over = gaps.filter((g) => g > 100).length;
        console.log(`${label} | ${seconds.toFixed(1)} | ${gaps.length} | ${percentile(sorted, 0.5).toFixed(1)} | ${percentile(sorted, 0.95).toFixed(1)} | ${longest.join(', ')} | ${over} | ${summary}`);
      };
      if (opts.idle) {
        await record();
        await sleep(Number(opts.idle) * 1000);
        report(`${run} at rest | -`, Number(opts.idle), await app.run('window.__stop = true; return window.__gaps.slice(1);'), '');
      }
      await record();
      const start = Date.now();
      await clickElement(app, await findElement(app, buttonXPath('比较全部页面')));
      const summary = await waitFor('the comparison', () => text(app, '.doc-summary'), 1800000, 200);
      const seconds = (Date.now() - start) / 1000;
      const gaps = await app.run('window.__stop = true; return window.__gaps.slice(1);');
      const pages = await app.run(`return document.querySelector('.doc-place').textContent.trim()`);
      report(`${run} | ${pages}`, seconds, gaps, summary);
      // When the long gaps ended, in seconds from the click: at the start, in the run, at its end.
      const at = await app.run('return window.__at.slice(1);');
      const when = gaps.flatMap((g, i) => (g > 100 ? [`${(at[i] / 1000).toFixed(1)} s (${Math.round(g)} ms)`] : []));
      if (when.length) console.log(`  gaps over 100 ms ended at ${when.join(', ')}`);
    } finally {
      await app.stop();
    }
  }
} finally {
  if (made) rmSync(made, { recursive: true, force: true });
}
