#!/usr/bin/env node
// Intake time of a 12 MP photo: from the file input's change to the status
// line saying the image is in its slot (decode, flatten onto white, PNG).
//
//   node bench/workspace-intake.mjs [--pairs DIR] [--runs 3]
//
// Uses photo-12mp-base.png from build/ornivo-bench-inputs (written into a
// temporary folder unless --pairs names one), and a JPEG of the same picture
// that the page itself encodes. The page times each intake from the input's
// change event to the status text; the stage figures repeat flattening's
// steps one by one in the same page.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { App, repo, waitFor } from '../tests/e2e/harness.mjs';
import { loadByFileInput, slotXPath } from '../tests/e2e/workspace-support.mjs';

const { values: opts } = parseArgs({
  options: { pairs: { type: 'string' }, runs: { type: 'string', default: '3' } },
});

const DONE = '图片处理完成';

async function timedIntake(app, slot, path) {
  await app.run(
    `const box = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     const input = box.querySelector('input[type=file]');
     const status = document.getElementById('status-msg');
     const t = window.__intake = { changed: 0, done: 0, outcome: '' };
     input.addEventListener('change', () => { t.changed = performance.now(); }, { capture: true, once: true });
     window.__intakeObserver?.disconnect();
     window.__intakeObserver = new MutationObserver(() => {
       const text = status.textContent.trim();
       if (t.changed && !t.done && (text === '${DONE}' || text === '图片处理失败')) { t.done = performance.now(); t.outcome = text; }
     });
     window.__intakeObserver.observe(status, { subtree: true, childList: true, characterData: true });`,
    slotXPath(slot),
  );
  const started = Date.now();
  await loadByFileInput(app, slot, path);
  const t = await waitFor('the intake', () => app.run('return window.__intake.done ? window.__intake : null'), 600000, 20);
  if (t.outcome !== DONE) throw new Error(`intake of ${path} failed: ${t.outcome}`);
  return { page: t.done - t.changed, wall: Date.now() - started };
}

// The steps of flattening one by one, on a file fetched into the page.
function stages(app, name) {
  return app.runAsync(
    `const file = window.__benchFiles[args[0]];
     const t0 = performance.now();
     const url = URL.createObjectURL(file);
     const img = new Image();
     img.src = url;
     await img.decode();
     const t1 = performance.now();
     const canvas = document.createElement('canvas');
     canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;
     const ctx = canvas.getContext('2d');
     ctx.fillStyle = '#FFFFFF'; ctx.fillRect(0, 0, canvas.width, canvas.height);
     ctx.drawImage(img, 0, 0);
     ctx.getImageData(0, 0, 1, 1);
     const t2 = performance.now();
     const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
     const t3 = performance.now();
     const dataUrl = await new Promise((r, j) => { const f = new FileReader(); f.onload = () => r(f.result); f.onerror = j; f.readAsDataURL(blob); });
     const t4 = performance.now();
     URL.revokeObjectURL(url); canvas.width = 0; canvas.height = 0;
     return { decode: t1 - t0, draw: t2 - t1, encodePng: t3 - t2, dataUrl: t4 - t3, pngBytes: blob.size, dataUrlChars: dataUrl.length };`,
    name,
  );
}

async function main() {
  let dir = opts.pairs && resolve(opts.pairs);
  const scratch = mkdtempSync(join(tmpdir(), 'ornivo-intake-'));
  if (!dir) {
    dir = scratch;
    execFileSync(resolve(repo, 'build/ornivo-bench-inputs'), [dir], { stdio: 'ignore' });
  }
  const png = join(dir, 'photo-12mp-base.png');
  if (!existsSync(png)) throw new Error(`no photo-12mp-base.png in ${dir}`);
  const app = await App.start();
  const rows = [];
  try {
    // A JPEG of the same photo, encoded by the page's own engine.
    await loadByFileInput(app, 'base', png);
    await waitFor('the PNG in the base slot', () => app.run(`return !!document.querySelector('img[alt="Base Preview"]')`), 600000);
    const jpegBase64 = await app.runAsync(`const img = document.getElementById('layer-base');
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth; c.height = img.naturalHeight;
      c.getContext('2d').drawImage(img, 0, 0);
      const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.92));
      c.width = 0;
      // Kept for the stage breakdown: the JPEG, and the slot's flattened PNG.
      window.__benchFiles = { jpeg: blob, png: await (await fetch(img.src)).blob() };
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = ''; for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(s);`);
    const jpeg = join(scratch, 'photo-12mp.jpg');
    writeFileSync(jpeg, Buffer.from(jpegBase64, 'base64'));
    const files = [
      { name: 'PNG 4000x3000', path: png },
      { name: 'JPEG 4000x3000', path: jpeg },
    ];
    for (let run = 1; run <= Number(opts.runs); run++) {
      for (const f of files) {
        for (const slot of ['base', 'compare']) {
          const t = await timedIntake(app, slot, f.path);
          rows.push({ run, file: f.name, slot, ...t });
          console.log(JSON.stringify(rows.at(-1)));
          // Let the page finish showing the new image before the next intake.
          await app.runAsync(`await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
            await new Promise((r) => setTimeout(r, 1500));`);
        }
      }
    }
    console.log('\nstages of flattening (ms), each file twice; png = the page\'s own flattened PNG of the photo:');
    for (const name of ['png', 'jpeg', 'png', 'jpeg']) console.log(name, JSON.stringify(await stages(app, name)));
    console.log('\nintake of a 12 MP photo, change event to status text (2 shared cores):');
    console.log(`file sizes: PNG ${(statSync(png).size / 1e6).toFixed(1)} MB, JPEG ${(statSync(jpeg).size / 1e6).toFixed(1)} MB`);
    console.log('run | file | slot | in page ms | wall ms (incl. WebDriver)');
    for (const r of rows) console.log(`${r.run} | ${r.file} | ${r.slot} | ${r.page.toFixed(0)} | ${r.wall}`);
  } finally {
    await app.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
