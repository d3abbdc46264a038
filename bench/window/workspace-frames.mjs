#!/usr/bin/env node
// Frame intervals of the workspace while the user pans and zooms a 12 MP
// pair in the difference mode with the default filters: panning at 100 %,
// zooming out, panning with the whole image fitted, zooming in.
//
//   node bench/window/workspace-frames.mjs [--pairs DIR] [--size 900x720] [--scale 1] [--runs 3]
//                                          [--base FILE --compare FILE] [--bin DIR] [--app APP] [--old OLD_APP]
//
// --size is the window's size in the page's (CSS) pixels, --scale the
// GDK_SCALE it runs at (2: a HiDPI screen, each CSS pixel 2 x 2 device
// pixels); the X screen is made large enough to hold it. With --old, another
// build is measured in the same run, the two taking turns at going first.
//
// The pair is photo-12mp-{base,compare}.png from BIN/ornivo-bench-inputs
// (written into a temporary folder unless --pairs names one), or the two
// files named (a JPEG's picture is its decoded bitmap, a PNG's is drawn). The pointer
// and the wheel are real X input from xdotool; the page records the
// interval between successive requestAnimationFrame callbacks. Beside the
// intervals: the CPU time each frame cost the web process, the window
// process and the X server (user + system, over the frames while input arrived).
import { benchOptions, benchPairs, shown } from '../rounds/options.mjs';
import { inRounds, median } from '../rounds/rounds.mjs';
import { existsSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { App } from '../../tests/e2e/harness.mjs';
import { children } from './window-support.mjs';
import {
  loadByFileInput,
  recordStatus,
  setWindowRect,
  sleep,
  waitForStatus,
} from '../../tests/e2e/workspace-support.mjs';

const opts = benchOptions(
  {
    size: { type: 'string', default: '900x720' },
    scale: { type: 'string', default: '1' },
    base: { type: 'string' },
    compare: { type: 'string' },
  },
  { runs: 3, pairs: true, old: true },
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
function pointerScript(viewport, phase, scale) {
  const cx = Math.round(viewport.x + viewport.width / 2);
  const cy = Math.round(viewport.y + viewport.height / 2);
  // No --sync: when the pointer is already there, xdotool waits for a move
  // that never comes.
  const args = ['mousemove', String(cx), String(cy), 'sleep', '0.1'];
  if (phase.kind === 'pan') {
    args.push('mousedown', '1');
    // A figure of eight of about 300 by 200 CSS px, 60 moves a second.
    for (let i = 1; i <= phase.moves; i++) {
      const t = (2 * Math.PI * i) / 120;
      const x = cx + Math.round(150 * scale * Math.sin(t));
      const y = cy + Math.round(100 * scale * Math.sin(2 * t));
      args.push('sleep', '0.016', 'mousemove', String(x), String(y));
    }
    args.push('mouseup', '1');
  } else {
    // Wheel steps: button 4 turns away from the user (zoom in), 5 towards.
    for (const button of phase.buttons) args.push('click', button, 'sleep', String(phase.gap));
  }
  return args;
}

// CPU milliseconds (user + system) a process has used so far.
function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

// The web process, the window's process (the driver's child) and the X server.
function processesOf(app) {
  const window = children(app.driver.pid)[0];
  const web = children(window).find((pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebProcess'));
  return { web, window, x: app.display.xvfb.pid };
}

async function measure(app, viewport, phase, scale, processes) {
  const cpuBefore = Object.fromEntries(Object.entries(processes).map(([k, pid]) => [k, cpuMs(pid)]));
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
  await app.display.x('xdotool', ...pointerScript(viewport, phase, scale));
  const seconds = (Date.now() - started) / 1000;
  const cpu = Object.fromEntries(Object.entries(processes).map(([k, pid]) => [k, cpuMs(pid) - cpuBefore[k]]));
  await sleep(300);
  const got = await app.run(`const b = window.__bench; b.on = false;
    const c = document.getElementById('canvas-container');
    return { stamps: b.stamps, moves: b.moves, wheels: b.wheels, transform: c.style.transform };`);
  const intervals = got.stamps.slice(1).map((t, i) => t - got.stamps[i]);
  // Only the frames while input was arriving; the trailing 300 ms are idle.
  const inputEnd = got.stamps[0] + seconds * 1000;
  const during = intervals.filter((_, i) => got.stamps[i + 1] <= inputEnd);
  const cpuPerFrame = Object.fromEntries(Object.entries(cpu).map(([k, ms]) => [k, +(ms / Math.max(1, during.length)).toFixed(1)]));
  return { phase: phase.name, seconds, moves: got.moves, wheels: got.wheels, transform: got.transform, ...summary(during), cpuPerFrame, intervals: during };
}

const clickLabel = (label) =>
  `[...document.querySelectorAll('header button')].find((b) => b.textContent.trim() === '${label}').click();`;

// One session of the app: the pair loaded, then each run's phases from the
// centred view at 100 %; returns { phase: [intervals of every run] }.
async function session(binary, { base, compare, width, height, scale, runs }) {
  const screen = `${Math.max(1920, width * scale + 64)}x${Math.max(1080, height * scale + 64)}`;
  const app = await App.start({ binary, screen, scale });
  const byPhase = {};
  try {
    await setWindowRect(app, { x: 0, y: 0, width, height });
    for (const [slot, file] of [['base', base], ['compare', compare]]) {
      await recordStatus(app);
      await loadByFileInput(app, slot, file);
      await waitForStatus(app, '图片处理完成', 300000);
    }
    await app.runAsync(`await Promise.all([...document.querySelectorAll('#canvas-container img[src]')].map((i) => i.decode()));
      await new Promise((r) => setTimeout(r, 2000));`);
    const state = await app.run(`const c = document.getElementById('canvas-container');
      return { mode: c.className, size: [c.offsetWidth, c.offsetHeight], page: [innerWidth, innerHeight],
        ratio: devicePixelRatio, cores: navigator.hardwareConcurrency };`);
    console.log(shown(binary), 'state:', JSON.stringify(state));
    const viewport = await app.run(`const r = document.getElementById('viewport').getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };`);
    // xdotool moves the pointer in device pixels.
    const onScreen = Object.fromEntries(Object.entries(viewport).map(([k, v]) => [k, v * scale]));
    const processes = processesOf(app);
    const phases = [
      { name: 'pan at 100 %', before: clickLabel('重置视图'), kind: 'pan', moves: 240 },
      { name: 'zoom out, 16 steps', kind: 'wheel', gap: 0.05, buttons: Array(16).fill('5') },
      { name: 'pan at fit', before: clickLabel('适合窗口'), kind: 'pan', moves: 240 },
      { name: 'zoom in, 16 steps', kind: 'wheel', gap: 0.05, buttons: Array(16).fill('4') },
    ];
    for (let run = 1; run <= runs; run++) {
      for (const phase of phases) {
        if (phase.before) await app.runAsync(`${phase.before} await new Promise((r) => setTimeout(r, 1000));`);
        const row = await measure(app, onScreen, phase, scale, processes);
        console.log(JSON.stringify({ app: shown(binary), run, ...row, load: loadavg()[0], intervals: undefined }));
        (byPhase[phase.name] ??= []).push(row);
        await sleep(1000);
      }
    }
  } finally {
    await app.stop();
  }
  return byPhase;
}

async function main() {
  const [width, height] = opts.size.split('x').map(Number);
  const scale = Number(opts.scale) || 1;
  const { dir, done: cleanup } = benchPairs(opts);
  const base = opts.base ? resolve(opts.base) : join(dir, 'photo-12mp-base.png');
  const compare = opts.compare ? resolve(opts.compare) : join(dir, 'photo-12mp-compare.png');
  if (!existsSync(base) || !existsSync(compare)) throw new Error(`no photo-12mp pair in ${dir}`);
  const builds = opts.old ? { old: opts.old, new: opts.app } : { new: opts.app };
  let rows;
  try {
    // With two builds, one session each per round, turn about; one build has one session of all runs.
    const rounds = opts.old ? opts.runs : 1;
    const runs = opts.old ? 1 : opts.runs;
    rows = await inRounds(Object.keys(builds), rounds, (way) =>
      session(builds[way], { base, compare, width, height, scale, runs }),
    );
  } finally {
    cleanup();
  }
  console.log(`\nframe intervals in ms, ${width}x${height} CSS px at GDK_SCALE=${scale}, ${opts.runs} run(s) each, while input arrives`);
  console.log('(CPU: ms per frame of the web process / window / X server, median over the rounds)');
  console.log(`phase | ${Object.keys(builds).map((w) => `${w} median | ${w} p95 | ${w} frames | ${w} CPU`).join(' | ')}`);
  const f = (v) => (v === undefined ? '-' : v.toFixed(1));
  const phases = [...new Set(rows.flatMap((r) => Object.keys(r.value)))];
  for (const phase of phases) {
    const cells = Object.keys(builds).map((way) => {
      const measured = rows.filter((r) => r.way === way).flatMap((r) => r.value[phase] ?? []);
      const s = summary(measured.flatMap((m) => m.intervals));
      const cpu = ['web', 'window', 'x'].map((k) => f(median(measured.map((m) => m.cpuPerFrame[k])))).join(' / ');
      return `${f(s.median)} | ${f(s.p95)} | ${s.frames} | ${cpu}`;
    });
    console.log(`${phase} | ${cells.join(' | ')}`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
