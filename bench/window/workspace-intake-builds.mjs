#!/usr/bin/env node
// Intake in two builds of the application, alternating round by round: the
// time from handing a file to the base slot's chooser input to
// "图片处理完成" and the next frame.
//
//   node bench/window/workspace-intake-builds.mjs --old OLD_APP [--new NEW_APP] [--pairs DIR] [--runs 3]
//                                                 [--bin DIR]
//
// OLD_APP and NEW_APP are ornivo-automation binaries (NEW_APP defaults to this
// tree's build, BIN/ornivo-automation). Inputs from BIN/ornivo-bench-inputs DIR:
// photo-12mp-base.png (21 MB), page-a4-base.png (A4 at 300 dpi), and a JPEG of
// the photo that the page encodes once, written into DIR as photo-12mp.jpg
// when missing.
import { benchOptions, benchPairs } from '../rounds/options.mjs';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App } from '../../tests/e2e/harness.mjs';
import { loadByFileInput, recordStatus, sleep, waitForStatus } from '../../tests/e2e/workspace-support.mjs';
import { inRounds, roundRatios, wayMedian } from '../rounds/rounds.mjs';

const opts = benchOptions({}, { runs: 3, pairs: true, old: 'required' });
const binaries = { old: opts.old, new: opts.app };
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
  const pairs = benchPairs(opts, { needed: 'photo-12mp-base.png' });
  const { dir } = pairs;
  try {
    const files = [
      { name: 'JPEG 12 MP', path: join(dir, 'photo-12mp.jpg') },
      { name: 'PNG 12 MP', path: join(dir, 'photo-12mp-base.png') },
      { name: 'A4 300 dpi', path: join(dir, 'page-a4-base.png') },
    ];
    // One application per build and round; its value: seconds per file.
    const rows = await inRounds(['old', 'new'], opts.runs, async (build, run) => {
      const app = await App.start({ binary: binaries[build] });
      const seconds = {};
      try {
        if (!existsSync(files[0].path)) await writeJpeg(app, files[1].path, files[0].path);
        for (const { name, path } of files) {
          await recordStatus(app);
          const start = Date.now();
          await loadByFileInput(app, 'base', path);
          await waitForStatus(app, DONE, 600000);
          await app.runAsync('await new Promise((r) => requestAnimationFrame(r));');
          seconds[name] = (Date.now() - start) / 1000;
          console.log(JSON.stringify({ run, build, name, seconds: seconds[name] }));
          await app.run(`[...document.querySelectorAll('button')].find((b) => b.title === '清除图片').click()`);
          await sleep(1500);
        }
      } finally {
        await app.stop();
      }
      return seconds;
    });
    console.log('\nseconds to the image on screen (median of runs), old/new');
    for (const { name } of files) {
      const of = (build) => wayMedian(rows, build, (s) => s[name]);
      const ratios = roundRatios(rows, 'old', 'new', (s) => s[name]);
      console.log(`${name} | old ${of('old').toFixed(2)} | new ${of('new').toFixed(2)} | old/new per run ${ratios.map((r) => r.toFixed(2)).join(' ')}`);
    }
  } finally {
    pairs.done();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
