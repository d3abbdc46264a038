#!/usr/bin/env node
// CPU time of the web process while the page waits, with a 12 MP pair in
// the slots: at rest, with the status line's spinner turning, and in the
// blink mode. Each state is held for --seconds (default 10); the figure is
// CPU-seconds of the web process (user + system, from /proc) in that time.
//
//   node bench/workspace-idle.mjs [--pairs DIR] [--seconds 10] [--runs 2]
//
// The states are measured with the page's own style sheet ("current") and
// with the earlier rules for the spinner and the blink put back on top of it
// ("earlier"), alternating, in one run.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { App, repo } from '../tests/e2e/harness.mjs';
import { clickButton, loadByFileInput, recordStatus, sleep, waitForStatus } from '../tests/e2e/workspace-support.mjs';

const { values: opts } = parseArgs({
  options: { pairs: { type: 'string' }, seconds: { type: 'string', default: '10' }, runs: { type: 'string', default: '2' } },
});

const EARLIER_RULES = `
.mode-blink #layer-compare { animation: bench-blink 0.8s infinite !important; will-change: auto !important; }
@keyframes bench-blink { 0%, 49% { opacity: 1; } 50%, 100% { opacity: 0; } }
.spinner { animation: bench-spin 1s linear infinite !important; will-change: auto !important; }
@keyframes bench-spin { to { transform: rotate(360deg); } }`;

const TICKS = 100; // clock ticks per second on Linux

function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

// The web process below the driver: driver -> application -> WebKitWebProcess.
function webProcess(driverPid) {
  const todo = [driverPid];
  while (todo.length) {
    const pid = todo.shift();
    for (const child of children(pid)) {
      if (readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProces')) return child;
      todo.push(child);
    }
  }
  throw new Error('no web process found');
}

function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
}

async function main() {
  let dir = opts.pairs && resolve(opts.pairs);
  const scratch = mkdtempSync(join(tmpdir(), 'ornivo-idle-'));
  if (!dir) {
    dir = scratch;
    execFileSync(resolve(repo, 'build/ornivo-bench-inputs'), [dir], { stdio: 'ignore' });
  }
  const base = join(dir, 'photo-12mp-base.png');
  if (!existsSync(base)) throw new Error(`no ${base}`);
  const app = await App.start();
  try {
    const web = webProcess(app.driver.pid);
    // Resident memory of the web process: empty, then after each 12 MP slot is filled and shown.
    const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${web}/status`, 'utf8'))[1]) / 1024;
    const settled = () => app.runAsync(`await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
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
    const pngBytes = await app.runAsync(`let n = 0; for (const id of ['layer-base', 'layer-compare']) n += (await (await fetch(document.getElementById(id).src)).blob()).size; return n;`);
    console.log('web process resident memory (MiB):', memory.map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', '));
    console.log(`held PNGs of both slots: ${(pngBytes / 2 ** 20).toFixed(1)} MiB; one decoded 4000x3000 copy: ${(4000 * 3000 * 4 / 2 ** 20).toFixed(1)} MiB`);
    await app.runAsync('await new Promise((r) => setTimeout(r, 6000));'); // the message fades, the decoders' threads wind down
    const seconds = Number(opts.seconds);
    const states = {
      rest: async () => clickButton(app, '叠图差值'),
      spinner: async () => {
        await clickButton(app, '叠图差值');
        // The status line as a running intake shows it.
        await app.run(`const line = document.getElementById('status-msg'); line.style.opacity = '1';
          line.querySelector('.spinner').classList.add('show');`);
      },
      blink: async () => clickButton(app, '快速闪烁'),
    };
    const rows = [];
    for (let run = 1; run <= Number(opts.runs); run++) {
      for (const sheet of run % 2 ? ['earlier', 'current'] : ['current', 'earlier']) {
        await app.run(`document.getElementById('bench-rules')?.remove();
          if (arguments[0]) { const s = document.createElement('style'); s.id = 'bench-rules'; s.textContent = arguments[0]; document.head.append(s); }`,
        sheet === 'earlier' ? EARLIER_RULES : '');
        for (const [state, enter] of Object.entries(states)) {
          await enter();
          await sleep(1000);
          const before = cpuSeconds(web);
          await sleep(seconds * 1000);
          const used = cpuSeconds(web) - before;
          await app.run(`const line = document.getElementById('status-msg'); line.style.opacity = '0';
            line.querySelector('.spinner').classList.remove('show');`);
          rows.push({ run, sheet, state, cpuSeconds: used });
          console.log(JSON.stringify(rows.at(-1)));
        }
      }
    }
    console.log(`\nweb process CPU-seconds per ${seconds} s, 12 MP pair in the slots (median of runs):`);
    console.log('state | earlier | current');
    const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
    for (const state of Object.keys(states)) {
      const of = (sheet) => median(rows.filter((r) => r.state === state && r.sheet === sheet).map((r) => r.cpuSeconds)).toFixed(2);
      console.log(`${state} | ${of('earlier')} | ${of('current')}`);
    }
  } finally {
    await app.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
