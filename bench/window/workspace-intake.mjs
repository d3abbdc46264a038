#!/usr/bin/env node
// Intake of large images, the page's earlier way and its current way side by
// side in one page, one after the other in every round:
//
//   node bench/window/workspace-intake.mjs [--pairs DIR] [--runs 3] [--bin DIR] [--app APP]
//
// - current: the real intake through the slot's file input (workers: decode,
//   draw onto white, PNG via pako, a large image's upper rows in the second
//   worker; the worker's picture is what the page shows), timed
//   from the input's change event to "图片处理完成" and to the next frame.
// - earlier: the same file through the earlier steps, replayed in the page on
//   its thread: <img> decode, canvas drawn onto white, canvas.toBlob PNG, data
//   URL, then the data URL decoded for display in the base layer (which the
//   earlier page did after its message), so both ways pay for drawing it.
// For each the longest gap between animation frames while it ran. Then, in a
// worker, the PNG's compression on the 12 MP photo with libdeflate (level 1,
// WebAssembly, what the page used before), fflate (level 1), CompressionStream
// ("deflate", the engine's own level) and pako (level 1 with run-length
// matching only, and with Huffman coding alone, which the page uses for a
// photo's rows: whole, and the first half alone), same filter.
//
// Inputs from BIN/ornivo-bench-inputs (written into a temporary folder
// unless --pairs names one): photo-12mp-base.png (21 MB), page-a4-base.png
// (A4 at 300 dpi), and a JPEG of the photo that the page itself encodes.
import { benchOptions, benchPairs, repo } from '../rounds/options.mjs';
import { existsSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, waitFor } from '../../tests/e2e/harness.mjs';
import { findElement, loadByFileInput, sendKeys, slotXPath } from '../../tests/e2e/workspace-support.mjs';
import { median, roundOrder } from '../rounds/rounds.mjs';

const opts = benchOptions({}, { runs: 3, pairs: true });

const DONE = '图片处理完成';

// Frame gaps: a requestAnimationFrame loop that keeps the longest interval.
const FRAME_WATCH = `window.__frames = (() => {
  let on = false, last = 0, longest = 0, count = 0;
  const tick = (t) => { if (!on) return; const now = performance.now(); longest = Math.max(longest, now - last); last = now; count++; requestAnimationFrame(tick); };
  return {
    start() { on = true; last = performance.now(); longest = 0; count = 0; requestAnimationFrame(tick); },
    stop() { on = false; longest = Math.max(longest, performance.now() - last); return { longest, frames: count }; },
  };
})();`;

async function currentIntake(app, slot, path) {
  await app.run(
    `const box = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     const input = box.querySelector('input[type=file]');
     const status = document.getElementById('status-msg');
     const layer = () => document.getElementById(arguments[1] === 'base' ? 'layer-base' : 'layer-compare');
     const before = layer()?.src;
     const t = window.__intake = { changed: 0, done: 0, shown: 0, outcome: '' };
     input.addEventListener('change', () => { t.changed = performance.now(); window.__frames.start(); }, { capture: true, once: true });
     window.__intakeObserver?.disconnect();
     window.__intakeObserver = new MutationObserver(async () => {
       const text = status.textContent.trim();
       if (!t.changed || t.done || (text !== '${DONE}' && text !== '图片处理失败')) return;
       t.done = performance.now(); t.outcome = text;
       // On screen: the layer holds the new image, decoded, and a frame has been drawn.
       await new Promise((r) => requestAnimationFrame(r));
       const img = layer();
       if (img && img.src !== before) await img.decode().catch(() => {});
       await new Promise((r) => requestAnimationFrame(r));
       t.shown = performance.now();
       Object.assign(t, window.__frames.stop());
     });
     window.__intakeObserver.observe(status, { subtree: true, childList: true, characterData: true });`,
    slotXPath(slot),
    slot,
  );
  await loadByFileInput(app, slot, path);
  const t = await waitFor('the intake', () => app.run('return window.__intake.shown ? window.__intake : null'), 600000, 20);
  if (t.outcome !== DONE) throw new Error(`intake of ${path} failed: ${t.outcome}`);
  return { message: t.done - t.changed, shown: t.shown - t.changed, longestGap: t.longest, frames: t.frames };
}

// The earlier page's steps, from a file input of the bench's own.
async function earlierIntake(app, path) {
  await app.run(`let input = document.getElementById('bench-input');
    if (!input) { input = document.createElement('input'); input.type = 'file'; input.id = 'bench-input'; input.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0'; document.body.append(input); }
    const t = window.__earlier = { done: 0 };
    input.onchange = async () => {
      const file = input.files[0];
      t.changed = performance.now();
      window.__frames.start();
      const url = URL.createObjectURL(file);
      const img = new Image();
      await new Promise((ok, fail) => { img.onload = ok; img.onerror = fail; img.src = url; });
      URL.revokeObjectURL(url);
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#FFFFFF'; ctx.fillRect(0, 0, canvas.width, canvas.height);
      ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
      const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
      canvas.width = 0; canvas.height = 0;
      const dataUrl = await new Promise((ok, fail) => { const f = new FileReader(); f.onload = () => ok(f.result); f.onerror = fail; f.readAsDataURL(blob); });
      t.message = performance.now() - t.changed;
      // Shown where the page shows it: in the base layer, under the
      // overlay's filter, decoded, and a frame drawn after it.
      await new Promise((r) => requestAnimationFrame(r));
      const shown = document.getElementById('layer-base');
      shown.src = dataUrl;
      await shown.decode();
      await new Promise((r) => requestAnimationFrame(r));
      t.shown = performance.now() - t.changed;
      Object.assign(t, window.__frames.stop());
      input.value = '';
      t.done = 1;
    };`);
  await sendKeys(app, await findElement(app, `//input[@id='bench-input']`), path);
  const t = await waitFor('the earlier intake', () => app.run('return window.__earlier.done ? window.__earlier : null'), 600000, 20);
  return { message: t.message, shown: t.shown, longestGap: t.longest, frames: t.frames };
}

// The PNG encoders' worker (png-encoders.worker.mjs) with the packages it
// imports, bundled from the page's own node_modules into one script.
function encodersWorker() {
  const ui = join(repo, 'ui');
  const esbuild = createRequire(join(ui, 'package.json'))('esbuild');
  const built = esbuild.buildSync({
    entryPoints: [join(import.meta.dirname, 'png-encoders.worker.mjs')],
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    nodePaths: [join(ui, 'node_modules')],
    // libdeflate's module loader also runs under Node, where it requires
    // these; in a worker it takes its location from the worker's own (a blob
    // URL, so its folder is given beforehand).
    external: ['fs', 'path'],
    define: { 'import.meta.url': 'self.location.href' },
    banner: { js: "globalThis.__dirname = '/';" },
    logLevel: 'error',
  });
  return built.outputFiles[0].text;
}

// libdeflate, fflate, CompressionStream and pako (run-length matching, and
// Huffman coding alone whole and half) on the same filtered rows, in a worker.
function encoders(app) {
  return app.runAsync(
    `const worker = new Worker(URL.createObjectURL(new Blob([args[0]])));
    const layer = document.getElementById('layer-base');
    const file = await (await fetch(layer.dataset.image ?? layer.src)).blob();
    const result = await new Promise((ok, fail) => { worker.onmessage = (e) => ok(e.data); worker.onerror = (e) => fail(e.message); worker.postMessage(file); });
    worker.terminate();
    return result;`,
    encodersWorker(),
  );
}

async function main() {
  const pairs = benchPairs(opts);
  const { dir } = pairs;
  const scratch = mkdtempSync(join(tmpdir(), 'ornivo-intake-'));
  const png = join(dir, 'photo-12mp-base.png');
  const a4 = join(dir, 'page-a4-base.png');
  for (const f of [png, a4]) if (!existsSync(f)) throw new Error(`no ${f}`);
  const app = await App.start({ binary: opts.app });
  const rows = [];
  try {
    await app.run(FRAME_WATCH);
    // The page's first frame after start can take seconds.
    await app.runAsync('await new Promise((r) => requestAnimationFrame(r));');
    // A JPEG of the same photo, encoded by the page's own engine.
    await loadByFileInput(app, 'base', png);
    await waitFor('the PNG in the base slot', () => app.run(`return !!document.querySelector('img[alt="Base Preview"]')`), 600000);
    const jpegBase64 = await app.runAsync(`const layer = document.getElementById('layer-base');
      const img = new Image(); img.src = layer.dataset.image ?? layer.src;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth; c.height = img.naturalHeight;
      c.getContext('2d').drawImage(img, 0, 0);
      const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.92));
      c.width = 0;
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = ''; for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(s);`);
    const jpeg = join(scratch, 'photo-12mp.jpg');
    writeFileSync(jpeg, Buffer.from(jpegBase64, 'base64'));
    const files = [
      { name: 'JPEG 12 MP', path: jpeg },
      { name: 'PNG 12 MP', path: png },
      { name: 'PNG A4 300 dpi', path: a4 },
    ];
    const settle = () => app.runAsync(`await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
      await new Promise((r) => setTimeout(r, 1000));`);
    for (let run = 1; run <= opts.runs; run++) {
      for (const f of files) {
        // Alternate which goes first, so neither always meets a warmer machine.
        for (const way of roundOrder(['earlier', 'current'], run)) {
          const t = way === 'current' ? await currentIntake(app, 'base', f.path) : await earlierIntake(app, f.path);
          rows.push({ run, file: f.name, way, ...t });
          console.log(JSON.stringify(rows.at(-1)));
          await settle();
        }
      }
    }
    // The encoders read the base layer's image: the photo, not the last file taken in.
    await currentIntake(app, 'base', png);
    await settle();
    console.log('\nPNG compression of the 12 MP photo in a worker (Up filter, 8-bit RGB):');
    console.log(JSON.stringify(await encoders(app)));

    console.log(`\nfile sizes: JPEG ${(statSync(jpeg).size / 1e6).toFixed(1)} MB, PNG ${(statSync(png).size / 1e6).toFixed(1)} MB, A4 ${(statSync(a4).size / 1e6).toFixed(1)} MB`);
    console.log('intake, change event to message / to the image on screen, and the longest gap between frames (ms):');
    console.log('file | way | runs | message median | on screen median | on screen min | longest frame gap (max over runs)');
    for (const f of files) {
      for (const way of ['earlier', 'current']) {
        const r = rows.filter((x) => x.file === f.name && x.way === way);
        console.log(`${f.name} | ${way} | ${r.length} | ${median(r.map((x) => x.message)).toFixed(0)} | ${median(r.map((x) => x.shown)).toFixed(0)} | ${Math.min(...r.map((x) => x.shown)).toFixed(0)} | ${Math.max(...r.map((x) => x.longestGap)).toFixed(0)}`);
      }
      const ratio = median(rows.filter((x) => x.file === f.name && x.way === 'earlier').map((x) => x.shown)) /
        median(rows.filter((x) => x.file === f.name && x.way === 'current').map((x) => x.shown));
      console.log(`${f.name} | earlier / current on screen: ${ratio.toFixed(2)}x`);
    }
  } finally {
    await app.stop();
    rmSync(scratch, { recursive: true, force: true });
    pairs.done();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
