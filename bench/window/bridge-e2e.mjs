#!/usr/bin/env node
// What the command bridge adds to one align_images call in the running
// application, for a pair of photo-like PNGs of about 10 MB each, split into
// stages and set against the engine's own time on the same pair.
//
//   node bench/window/bridge-e2e.mjs [--rounds N] [--native FILE] [--bin DIR] [--app APP]
//
// The pair comes from `ornivo-bridge-bench --write-pair`; the native stages and
// the engine from the same executable's benchmarks (or from FILE, a JSON report
// of an earlier `ornivo-bridge-bench --benchmark_format=json`). The page-side
// stages run in the application (ornivo-automation) under Xvfb, driven
// through WebDriver, with the bridge the shell injected into the page.
import { benchOptions, repo, shown } from '../rounds/options.mjs';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

import { App } from '../../tests/e2e/harness.mjs';
import { median } from '../rounds/rounds.mjs';

const run = promisify(execFile);
const options = benchOptions({ native: { type: 'string' } }, { runs: 3 });
const rounds = options.runs;
const benchBinary = process.env.ORNIVO_BRIDGE_BENCH
  ? resolve(repo, process.env.ORNIVO_BRIDGE_BENCH)
  : options.tool('ornivo-bridge-bench');

// Set up once in the page. `posted` gives the call frame exactly as the
// page's own invoke posts it, and the time from the call to the post (the
// page encoding): invoke runs while window.fetch only takes the request down
// and refuses it, so nothing reaches the shell.
const pageSetup = `window.__bridgeBench = {
  base: 'data:image/png;base64,' + arguments[0],
  compare: 'data:image/png;base64,' + arguments[1],
  async posted(command, args) {
    const realFetch = window.fetch;
    let post = null;
    window.fetch = (url, init) => {
      post = { at: performance.now(), url: String(url), body: init.body, headers: init.headers };
      return Promise.reject(new Error('taken down by the bench'));
    };
    const start = performance.now();
    try {
      await window.ornivo.invoke(command, args);
    } catch (e) {
      if (!post) throw e;
    } finally {
      window.fetch = realFetch;
    }
    if (!post) throw new Error('invoke posted nothing through window.fetch');
    return { ...post, ms: post.at - start };
  },
};`;

// One round in the page: every page-side stage of one call, timed there.
const roundScript = `
  const b = window.__bridgeBench;
  const now = () => performance.now();
  const out = {};
  let t = now();

  // The page reads both slot images back as bytes (readImageBytes on data URLs).
  const readBytes = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());
  const baseImgBytes = await readBytes(b.base);
  const compareImgBytes = await readBytes(b.compare);
  out.readSlots = now() - t;
  const callArgs = { baseImgBytes, compareImgBytes };

  // For comparison: the same reads from PNG Blobs held by the page.
  const baseBlob = new Blob([baseImgBytes], { type: 'image/png' });
  const compareBlob = new Blob([compareImgBytes], { type: 'image/png' });
  t = now();
  await baseBlob.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  await compareBlob.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  out.readSlotBlobs = now() - t;

  // Each probe below runs twice and keeps the faster run: the first large
  // request of a round often pays for a garbage collection of the last one.
  const twice = async (probe) => Math.min(await probe(), await probe());

  // Page encoding: the call frame as invoke builds it.
  let posted;
  out.encode = await twice(async () => {
    posted = await b.posted('align_images', callArgs);
    return posted.ms;
  });
  const { url: bridge, headers: frameHeaders } = posted;
  let frame = posted.body;
  posted = null;
  out.frameBytes = frame.length;

  // Transport up alone: the same frame with its magic spoiled; the shell reads
  // all of it and refuses it at once with a short answer. Posted as invoke
  // posts it (with the length announced), and once without the announcement.
  frame[0] = 0;
  const post = async (headers) => {
    const t0 = now();
    const response = await fetch(bridge, { method: 'POST', body: frame, cache: 'no-store', headers });
    await response.text();
    return now() - t0;
  };
  out.up = await twice(() => post(frameHeaders));
  out.upUnannounced = await twice(() => post({}));
  frame = null;

  // The fixed cost of one bridge request: a 16-byte refused frame.
  out.tiny = await twice(async () => {
    const t0 = now();
    const response = await fetch(bridge, { method: 'POST', body: new Uint8Array(16), cache: 'no-store' });
    await response.text();
    return now() - t0;
  });

  // Encoding + upload + native frame decode, answered "not found" without a task.
  out.unknownCall = await twice(async () => {
    const t0 = now();
    try {
      await window.ornivo.invoke('align_images_unknown', callArgs);
    } catch (e) {
      out.unknownAnswer = String(e);
    }
    return now() - t0;
  });

  // The whole call as the page makes it.
  t = now();
  const result = await window.ornivo.invoke('align_images', callArgs);
  out.full = now() - t;
  out.resultBytes = result.length;
  out.resultIsPng = result instanceof Uint8Array &&
    [137, 80, 78, 71, 13, 10, 26, 10].every((v, i) => result[i] === v);

  // The same call by hand, with the answer's arrival and its body read timed
  // apart: the body read is the transport down and the page's turning it into bytes.
  t = now();
  posted = await b.posted('align_images', callArgs);
  let response = await fetch(posted.url, { method: 'POST', body: posted.body, cache: 'no-store', headers: posted.headers });
  posted = null;
  out.byHandHeaders = now() - t;
  const t2 = now();
  const bytes = new Uint8Array(await response.arrayBuffer());
  out.down = now() - t2;
  out.byHandFull = now() - t;
  out.byHandOutcome = response.headers.get('X-Ornivo-Outcome') + '/' + response.headers.get('X-Ornivo-Form');
  out.byHandBytes = bytes.length;

  // The page wraps the result for the compare slot.
  t = now();
  const url = URL.createObjectURL(new Blob([result], { type: 'image/png' }));
  out.wrap = now() - t;
  URL.revokeObjectURL(url);
  return out;
`;

async function measurePage(pairDir) {
  const base64 = (name) => readFileSync(join(pairDir, name)).toString('base64');
  const app = await App.start({ binary: options.app });
  try {
    await app.run(pageSetup, base64('base.png'), base64('compare.png'));
    const results = [];
    for (let i = 0; i < rounds; i++) {
      const r = await app.runAsync(roundScript);
      if (!r.resultIsPng || r.byHandOutcome !== 'resolve/bytes' || r.byHandBytes !== r.resultBytes) {
        throw new Error(`round ${i + 1}: unexpected answer ${JSON.stringify(r)}`);
      }
      if (!/not found/.test(r.unknownAnswer ?? '')) {
        throw new Error(`round ${i + 1}: the unknown command was answered ${r.unknownAnswer}`);
      }
      process.stderr.write(`round ${i + 1}: ${JSON.stringify(r)}\n`);
      results.push(r);
    }
    return results;
  } finally {
    await app.stop();
  }
}

async function measureNative() {
  const text = options.native
    ? readFileSync(options.native, 'utf8')
    : (await run(benchBinary, ['--benchmark_format=json'], { maxBuffer: 1 << 24 })).stdout;
  // name -> ms; stages run with reused memory and with fresh memory ("name fresh").
  const report = JSON.parse(text);
  const ms = { freshMsPerMb: Number(report.context.fresh_memory_ms_per_mb) };
  for (const b of report.benchmarks) {
    const name = b.run_name.split('/')[0] + (b.run_name.includes('fresh_memory:1') ? ' fresh' : '');
    const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[b.time_unit];
    ms[name] = b.real_time * scale;
  }
  return ms;
}

const pairDir = mkdtempSync(join(tmpdir(), 'ornivo-bridge-pair-'));
try {
  const written = (await run(benchBinary, ['--write-pair', pairDir])).stdout.trim();
  process.stderr.write(`${written}\n`);
  const page = await measurePage(pairDir);
  process.stderr.write('native stages and engine (ornivo-bridge-bench) ...\n');
  const native = await measureNative();

  const p = (key) => median(page.map((r) => r[key]));
  const lowest = (key) => Math.min(...page.map((r) => r[key]));
  const engine = native['engine align_images'];
  // [stage, where, page probe or native benchmark]
  const stages = [
    ['page: build the call frame (encoding)', 'page', 'encode'],
    ['transport up (frame posted, read by the shell)', 'app', 'up'],
    ['shell: call frame -> argument text + byte arrays', 'native', 'decode_call_frame'],
    ['host: argument text + byte arrays -> two images', 'native', 'decode_align_args'],
    ['transport down + page decoding to bytes', 'app', 'down'],
  ];
  // Page and app stages: median and lowest of the rounds; native stages: with
  // memory reused from the previous run and with freshly mapped memory.
  const columns = stages.map(([, where, key]) => (where === 'native'
    ? [native[key], native[`${key} fresh`]]
    : [p(key), lowest(key)]));
  const firstCall = native['decode_align_args_new_thread fresh'] - native['decode_align_args fresh'];
  const full = p('full');

  const pad = (text, n) => String(text).padEnd(n);
  const num = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-').padStart(10);
  const line = (name, value) => console.log(`${pad(name, 62)}${num(value)}`);
  const ratio = (name, value) => console.log(`${pad(name, 62)}${value.toFixed(3).padStart(10)}`);
  console.log(`\nPair: ${written.replace(/\n/g, '; ')}; answer ${page[0].resultBytes} B`);
  console.log(`page/app: ${rounds} rounds in ${shown(options.app)} (A = median, B = lowest);`);
  console.log('native: ornivo-bridge-bench (A = memory reused from the last run, B = fresh memory).\n');
  console.log(`${pad('stage', 54)}${pad('where', 8)}${'A ms'.padStart(10)}${'B ms'.padStart(10)}`);
  stages.forEach(([name, where], i) => console.log(`${pad(name, 54)}${pad(where, 8)}${num(columns[i][0])}${num(columns[i][1])}`));
  // Worst honest case: page medians with fresh native memory.
  const worst = columns.reduce((t, c, i) => t + (stages[i][1] === 'native' ? c[1] : c[0]), 0);
  const best = columns.reduce((t, c, i) => t + (stages[i][1] === 'native' ? c[0] : c[1]), 0);
  console.log(`${pad('bridge, all stages (best: lowest page, reused memory)', 62)}${num(best)}`);
  console.log(`${pad('bridge, all stages (typical: median page, fresh memory)', 62)}${num(worst)}`);
  console.log(`${pad('engine: align_images on the same pair', 54)}${pad('native', 8)}${num(engine)}`);
  ratio('ratio bridge / engine, best', best / engine);
  ratio('ratio bridge / engine, typical (goal: under 0.25)', worst / engine);
  console.log('');
  line('first call on a worker: its parser grows (extra)', firstCall);
  ratio('  ratio typical + first call', (worst + firstCall) / engine);
  line('first writes to fresh memory here, ms per MB', native.freshMsPerMb ?? NaN);
  line('page: read both slot images as bytes (before the call)', p('readSlots'));
  line('  the same from PNG Blobs instead of data URLs', p('readSlotBlobs'));
  line('page: wrap the result as an object URL (after the call)', p('wrap'));
  console.log('');
  console.log('cross-checks');
  line('whole invoke round trip in the page', full);
  line('  minus the engine', full - engine);
  ratio('  ratio to the engine (noisy: two processes, two times)', (full - engine) / engine);
  line('same call by fetch, whole', p('byHandFull'));
  line('same call by fetch, until the answer arrives', p('byHandHeaders'));
  line('upload + frame decode + "not found" (unknown command)', p('unknownCall'));
  line('transport up without the announced frame length', p('upUnannounced'));
  line('one tiny bridge request', p('tiny'));
} finally {
  rmSync(pairDir, { recursive: true, force: true });
}
