#!/usr/bin/env node
// Intake in two builds of the application, alternating round by round: the
// time from handing a file to the base slot's chooser input to
// "图片处理完成" and the next frame.
//
//   node bench/workspace-intake-builds.mjs --old OLD_APP [--new NEW_APP] [--pairs DIR] [--runs 3]
//
// OLD_APP and NEW_APP are ornivo-automation binaries (NEW_APP defaults to this
// tree's build). Inputs from build/ornivo-bench-inputs DIR: photo-12mp-base.png
// (21 MB), page-a4-base.png (A4 at 300 dpi), and a JPEG of the photo that the
// page encodes once, written into DIR as photo-12mp.jpg when missing.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { App, repo } from '../tests/e2e/harness.mjs';
import { loadByFileInput, recordStatus, sleep, waitForStatus } from '../tests/e2e/workspace-support.mjs';

const { values: opts } = parseArgs({
  options: {
    old: { type: 'string' },
    new: { type: 'string', default: resolve(repo, 'build/ornivo-automation') },
    pairs: { type: 'string' },
    runs: { type: 'string', default: '3' },
  },
});
if (!opts.old) throw new Error('--old OLD_APP is needed');
const DONE = '图片处理完成';

async function writeJpeg(app, png, jpeg) {
  await recordStatus(app);
  await loadByFileInput(app, 'base', png);
  await waitForStatus(app, DONE, 600000);
  const base64 = await app.runAsync(`const layer = document.getElementById('layer-base');
    const img = new Image(); img.src = layer.dataset.image ?? layer.src; await img.decode();
    const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;
    c.getContext('2d').drawImage(img, 0, 0);
    const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.92)); c.width = 0;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let s = ''; for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);`);
  writeFileSync(jpeg, Buffer.from(base64, 'base64'));
  await app.run(`[...document.querySelectorAll('button')].find((b) => b.title === '清除图片').click()`);
}

async function main() {
  const scratch = opts.pairs ? null : mkdtempSync(join(tmpdir(), 'ornivo-intake-'));
  const dir = opts.pairs ? resolve(opts.pairs) : scratch;
  try {
    if (!existsSync(join(dir, 'photo-12mp-base.png'))) {
      execFileSync(resolve(repo, 'build/ornivo-bench-inputs'), [dir], { stdio: 'ignore' });
    }
    const files = [
      { name: 'JPEG 12 MP', path: join(dir, 'photo-12mp.jpg') },
      { name: 'PNG 12 MP', path: join(dir, 'photo-12mp-base.png') },
      { name: 'A4 300 dpi', path: join(dir, 'page-a4-base.png') },
    ];
    const rows = [];
    for (let run = 1; run <= Number(opts.runs); run++) {
      for (const build of run % 2 ? ['old', 'new'] : ['new', 'old']) {
        const app = await App.start({ binary: resolve(opts[build]) });
        try {
          if (!existsSync(files[0].path)) await writeJpeg(app, files[1].path, files[0].path);
          for (const { name, path } of files) {
            await recordStatus(app);
            const start = Date.now();
            await loadByFileInput(app, 'base', path);
            await waitForStatus(app, DONE, 600000);
            await app.runAsync('await new Promise((r) => requestAnimationFrame(r));');
            rows.push({ run, build, name, seconds: (Date.now() - start) / 1000 });
            console.log(JSON.stringify(rows.at(-1)));
            await app.run(`[...document.querySelectorAll('button')].find((b) => b.title === '清除图片').click()`);
            await sleep(1500);
          }
        } finally {
          await app.stop();
        }
      }
    }
    console.log('\nseconds to the image on screen (median of runs), old/new');
    const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
    for (const { name } of files) {
      const of = (build) => median(rows.filter((r) => r.name === name && r.build === build).map((r) => r.seconds));
      const ratios = rows.filter((r) => r.name === name && r.build === 'old').map((o) => o.seconds / rows.find((n) => n.run === o.run && n.name === name && n.build === 'new').seconds);
      console.log(`${name} | old ${of('old').toFixed(2)} | new ${of('new').toFixed(2)} | old/new per run ${ratios.map((r) => r.toFixed(2)).join(' ')}`);
    }
  } finally {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
