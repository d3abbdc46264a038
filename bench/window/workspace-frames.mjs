#!/usr/bin/env node
// Frame intervals of the workspace while the user pans and zooms a 12 MP
// pair in the difference mode with the default filters.
//
//   node bench/window/workspace-frames.mjs [--pairs DIR] [--size 900x720] [--runs 3] [--base FILE --compare FILE]
//                                          [--bin DIR] [--app APP]
//
// The pair is photo-12mp-{base,compare}.png from BIN/ornivo-bench-inputs
// (written into a temporary folder unless --pairs names one), or the two
// files named (a JPEG's picture is its decoded bitmap, a PNG's is drawn). The pointer
// and the wheel are real X input from xdotool; the page records the
// interval between successive requestAnimationFrame callbacks.
import { benchOptions, benchPairs } from '../rounds/options.mjs';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { App } from '../../tests/e2e/harness.mjs';
import {
  loadByFileInput,
  recordStatus,
  setWindowRect,
  sleep,
  waitForStatus,
} from '../../tests/e2e/workspace-support.mjs';

const opts = benchOptions(
  { size: { type: 'string', default: '900x720' }, base: { type: 'string' }, compare: { type: 'string' } },
  { runs: 3, pairs: true },
);

function summary(intervals) {
  const sorted = [...intervals].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return {
    frames: sorted.length,
    median: at(0.5),
    p95: at(0.95),
    max: sorted[sorted.length - 1],
    over50: sorted.filter((v) => v > 50).length,
  };
}

// xdotool chains commands in one process, so the events keep their pacing.
function pointerScript(viewport, phase) {
  const cx = Math.round(viewport.x + viewport.width / 2);
  const cy = Math.round(viewport.y + viewport.height / 2);
  // No --sync: when the pointer is already there, xdotool waits for a move
  // that never comes.
  const args = ['mousemove', String(cx), String(cy), 'sleep', '0.1'];
  if (phase.kind === 'pan') {
    args.push('mousedown', '1');
    // A figure of eight of about 300 by 200 px, 60 moves a second.
    for (let i = 1; i <= phase.moves; i++) {
      const t = (2 * Math.PI * i) / 120;
      const x = cx + Math.round(150 * Math.sin(t));
      const y = cy + Math.round(100 * Math.sin(2 * t));
      args.push('sleep', '0.016', 'mousemove', String(x), String(y));
    }
    args.push('mouseup', '1');
  } else {
    // Wheel steps: button 4 turns away from the user (zoom in), 5 towards.
    for (const button of phase.buttons) args.push('click', button, 'sleep', String(phase.gap));
  }
  return args;
}

async function measure(app, viewport, phase) {
  await app.run(`window.__bench = { stamps: [], moves: 0, wheels: 0, on: true };
    const b = window.__bench;
    window.__benchListeners?.();
    const move = () => b.moves++, wheel = () => b.wheels++;
    window.addEventListener('mousemove', move, true);
    window.addEventListener('wheel', wheel, true);
    window.__benchListeners = () => { window.removeEventListener('mousemove', move, true); window.removeEventListener('wheel', wheel, true); };
    const tick = (t) => { if (!b.on) return; b.stamps.push(t); requestAnimationFrame(tick); };
    requestAnimationFrame(tick);`);
  const started = Date.now();
  await app.display.x('xdotool', ...pointerScript(viewport, phase));
  const seconds = (Date.now() - started) / 1000;
  await sleep(300);
  const got = await app.run(`const b = window.__bench; b.on = false;
    const c = document.getElementById('canvas-container');
    return { stamps: b.stamps, moves: b.moves, wheels: b.wheels, transform: c.style.transform };`);
  const intervals = got.stamps.slice(1).map((t, i) => t - got.stamps[i]);
  // Only the frames while input was arriving; the trailing 300 ms are idle.
  const inputEnd = got.stamps[0] + seconds * 1000;
  const during = intervals.filter((_, i) => got.stamps[i + 1] <= inputEnd);
  return { phase: phase.name, seconds, moves: got.moves, wheels: got.wheels, transform: got.transform, ...summary(during) };
}

async function main() {
  const [width, height] = opts.size.split('x').map(Number);
  const { dir, done: cleanup } = benchPairs(opts);
  const base = opts.base ? resolve(opts.base) : join(dir, 'photo-12mp-base.png');
  const compare = opts.compare ? resolve(opts.compare) : join(dir, 'photo-12mp-compare.png');
  if (!existsSync(base) || !existsSync(compare)) throw new Error(`no photo-12mp pair in ${dir}`);
  const app = await App.start({ binary: opts.app });
  const rows = [];
  try {
    if (width !== 900 || height !== 720) await setWindowRect(app, { width, height });
    for (const [slot, file] of [['base', base], ['compare', compare]]) {
      await recordStatus(app);
      await loadByFileInput(app, slot, file);
      await waitForStatus(app, '图片处理完成', 300000);
    }
    await app.runAsync(`await Promise.all([...document.querySelectorAll('#canvas-container img[src]')].map((i) => i.decode()));`);
    const state = await app.run(`const c = document.getElementById('canvas-container');
      return { mode: c.className, filter: getComputedStyle(c).filter, size: [c.offsetWidth, c.offsetHeight],
        page: [innerWidth, innerHeight], cores: navigator.hardwareConcurrency };`);
    console.log('state:', JSON.stringify(state));
    const viewport = await app.run(`const r = document.getElementById('viewport').getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };`);
    // One continuous session per run, from the centred view at scale 1.
    const phases = [
      { name: 'pan at scale 1', kind: 'pan', moves: 240 },
      { name: 'zoom out 16 steps (to 0.19)', kind: 'wheel', gap: 0.05, buttons: Array(16).fill('5') },
      { name: 'pan at scale 0.19 (whole image)', kind: 'pan', moves: 240 },
      { name: 'zoom in 16 steps (to 1)', kind: 'wheel', gap: 0.05, buttons: Array(16).fill('4') },
    ];
    const runs = opts.runs;
    for (let run = 1; run <= runs; run++) {
      await app.runAsync(`[...document.querySelectorAll('header button')].find((b) => b.textContent.trim() === '重置视图').click();
        await new Promise((r) => setTimeout(r, 1000));`);
      for (const phase of phases) {
        const row = await measure(app, viewport, phase);
        rows.push({ run, ...row });
        console.log(JSON.stringify({ run, ...row }));
        await sleep(1000);
      }
    }
  } finally {
    await app.stop();
    cleanup();
  }
  console.log('\nframe intervals in ms (2 shared cores; compare phases within one run)');
  console.log('run | phase | input s | events | events/s | frames | median | p95 | max | >50 ms');
  for (const r of rows) {
    const f = (v) => v.toFixed(1);
    const events = r.moves + r.wheels;
    console.log(`${r.run} | ${r.phase} | ${f(r.seconds)} | ${events} | ${f(events / r.seconds)} | ${r.frames} | ${f(r.median)} | ${f(r.p95)} | ${f(r.max)} | ${r.over50}`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
