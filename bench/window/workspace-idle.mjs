#!/usr/bin/env node
// CPU time while the page waits, with a 12 MP pair in the slots: at rest,
// with the status line's spinner turning, and in the blink mode. Each state
// is held for --seconds (default 10); the figures are CPU-seconds (user +
// system, from /proc) in that time of the web process, of the application
// (the window's own process, which takes the web view's frames) and of the
// X server that shows them. The resident memory of the web process (the
// page's pictures) and of the network process (its Blobs, so the held PNGs)
// is reported as each slot fills.
//
//   node bench/window/workspace-idle.mjs [--pairs DIR] [--seconds 10] [--runs 2] [--old OLD_APP]
//                                        [--bin DIR] [--app APP]
//
// With --old, a second application build (for example one built from an
// earlier commit) is measured the same way, the two alternating run by run.
import { benchOptions, benchPairs } from '../rounds/options.mjs';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { App } from '../../tests/e2e/harness.mjs';
import { clickButton, loadByFileInput, recordStatus, sleep, waitForStatus } from '../../tests/e2e/workspace-support.mjs';
import { inRounds, median } from '../rounds/rounds.mjs';
import { children } from './window-support.mjs';

const opts = benchOptions({ seconds: { type: 'string', default: '10' } }, { runs: 2, pairs: true, old: true });

const TICKS = 100; // clock ticks per second on Linux

// A WebKit process below the driver: driver -> application -> WebKit<kind>Process.
function webkitProcess(driverPid, kind = 'Web') {
  const todo = [driverPid];
  while (todo.length) {
    const pid = todo.shift();
    for (const child of children(pid)) {
      if (readFileSync(`/proc/${child}/comm`, 'utf8').startsWith(`WebKit${kind}Proces`.slice(0, 15))) return child;
      todo.push(child);
    }
  }
  throw new Error(`no ${kind.toLowerCase()} process found`);
}

function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
}

const STATES = ['rest', 'spinner', 'blink'];

// One build: both slots filled, then each state held in turn.
async function measure(binary, dir, build, run, rows) {
  const app = await App.start({ binary });
  try {
    const web = webkitProcess(app.driver.pid);
    const network = webkitProcess(app.driver.pid, 'Network');
    const window = children(app.driver.pid).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'WebKitWebProces');
    const processes = { web, window, x: app.display.xvfb.pid };
    const rssOf = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
    // The page's pictures live in the web process, its Blobs (the held PNGs) in the network process.
    const rss = () => [rssOf(web), rssOf(network)];
    // Settled: the slot images decoded for display. A page that draws the
    // overlay into a canvas shows pictures it already holds; decoding its
    // hidden layer images here would add a copy that it never makes.
    const settled = () => app.runAsync(`if (!document.getElementById('overlay-canvas')) await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      await new Promise((r) => setTimeout(r, 2000));`);
    await settled();
    const memory = [['empty', rss()]];
    for (const slot of ['base', 'compare']) {
      await recordStatus(app);
      await loadByFileInput(app, slot, join(dir, `photo-12mp-${slot}.png`));
      await waitForStatus(app, '图片处理完成', 600000);
      await settled();
      memory.push([`${slot} filled`, rss()]);
    }
    const pngBytes = await app.runAsync(`let n = 0; for (const id of ['layer-base', 'layer-compare']) n += (await (await fetch(document.getElementById(id).dataset.image ?? document.getElementById(id).src)).blob()).size; return n;`);
    console.log(`${build}, run ${run}: resident memory of the web / network process (MiB):`, memory.map(([k, [w, n]]) => `${k} ${w.toFixed(0)} / ${n.toFixed(0)}`).join(', '),
      `(held PNGs of both slots: ${(pngBytes / 2 ** 20).toFixed(1)} MiB; one decoded 4000x3000 copy: ${(4000 * 3000 * 4 / 2 ** 20).toFixed(1)} MiB)`);
    await app.runAsync('await new Promise((r) => setTimeout(r, 6000));'); // the message fades, the decoders' threads wind down
    const seconds = Number(opts.seconds);
    const enter = {
      rest: async () => clickButton(app, '叠图差值'),
      spinner: async () => {
        await clickButton(app, '叠图差值');
        // The status line as a running intake shows it.
        await app.run(`const line = document.getElementById('status-msg'); line.style.opacity = '1';
          line.querySelector('.spinner').classList.add('show');`);
      },
      blink: async () => clickButton(app, '快速闪烁'),
    };
    for (const state of STATES) {
      await enter[state]();
      await sleep(1000);
      const before = Object.fromEntries(Object.entries(processes).map(([k, pid]) => [k, cpuSeconds(pid)]));
      await sleep(seconds * 1000);
      const used = Object.fromEntries(Object.entries(processes).map(([k, pid]) => [k, cpuSeconds(pid) - before[k]]));
      await app.run(`const line = document.getElementById('status-msg'); line.style.opacity = '0';
        line.querySelector('.spinner').classList.remove('show');`);
      rows.push({ run, build, state, cpuSeconds: used.web, window: used.window, x: used.x });
      console.log(JSON.stringify(rows.at(-1)));
    }
  } finally {
    await app.stop();
  }
}

async function main() {
  const pairs = benchPairs(opts);
  const { dir } = pairs;
  const builds = { current: opts.app };
  if (opts.old) builds.old = opts.old;
  const rows = [];
  try {
    if (!existsSync(join(dir, 'photo-12mp-base.png'))) throw new Error(`no photo-12mp-base.png in ${dir}`);
    await inRounds(Object.keys(builds), opts.runs, (build, run) => measure(builds[build], dir, build, run, rows));
  } finally {
    pairs.done();
  }
  console.log(`\nCPU-seconds per ${opts.seconds} s, 12 MP pair in the slots (median of runs): web process / window / X server`);
  console.log(`state | ${Object.keys(builds).join(' | ')}`);
  for (const state of STATES) {
    const of = (build) => {
      const mine = rows.filter((r) => r.state === state && r.build === build);
      return ['cpuSeconds', 'window', 'x'].map((k) => median(mine.map((r) => r[k])).toFixed(2)).join(' / ');
    };
    console.log(`${state} | ${Object.keys(builds).map(of).join(' | ')}`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
