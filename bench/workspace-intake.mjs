#!/usr/bin/env node
// Intake of large images, the page's earlier way and its current way side by
// side in one page, one after the other in every round:
//
//   node bench/workspace-intake.mjs [--pairs DIR] [--runs 3]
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
// Inputs from build/ornivo-bench-inputs (written into a temporary folder
// unless --pairs names one): photo-12mp-base.png (21 MB), page-a4-base.png
// (A4 at 300 dpi), and a JPEG of the photo that the page itself encodes.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { App, repo, waitFor } from '../tests/e2e/harness.mjs';
import { findElement, loadByFileInput, sendKeys, slotXPath } from '../tests/e2e/workspace-support.mjs';

const { values: opts } = parseArgs({
  options: { pairs: { type: 'string' }, runs: { type: 'string', default: '3' } },
});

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

// libdeflate, fflate, CompressionStream and pako (run-length matching, and
// Huffman coding alone whole and half) on the same filtered rows, in a worker.
function encoders(app, fflateSource, libdeflateSource, pakoSource) {
  return app.runAsync(
    `const body = args[0] + ';' + args[1] + ';' + args[2] + ';(' + (() => {
      self.onmessage = async ({ data: file }) => {
        const d0 = performance.now();
        const bitmap = await createImageBitmap(file);
        const d1 = performance.now();
        const { width, height } = bitmap;
        const canvas = new OffscreenCanvas(width, height);
        const ctx = canvas.getContext('2d', { willReadFrequently: true });
        ctx.fillStyle = '#FFFFFF'; ctx.fillRect(0, 0, width, height); ctx.drawImage(bitmap, 0, 0);
        bitmap.close();
        const d2 = performance.now();
        const rgba = ctx.getImageData(0, 0, width, height).data;
        const t0 = performance.now();
        const stride = width * 3, rows = new Uint8Array(height * (stride + 1));
        for (let y = 0, o = 0, p = 0; y < height; y++) {
          rows[o++] = 2;
          for (let x = 0; x < width; x++, p += 4) {
            const q = p - width * 4;
            rows[o++] = y ? rgba[p] - rgba[q] : rgba[p];
            rows[o++] = y ? rgba[p + 1] - rgba[q + 1] : rgba[p + 1];
            rows[o++] = y ? rgba[p + 2] - rgba[q + 2] : rgba[p + 2];
          }
        }
        const t1 = performance.now();
        // What the package's own zlib() does, on the module it wraps.
        const module = self.createLibdeflate();
        const libdeflate = (input) => {
          const compressor = module._libdeflate_alloc_compressor(1);
          const from = module._malloc(input.length);
          module.HEAPU8.set(input, from);
          const bound = module._libdeflate_zlib_compress_bound(compressor, input.length);
          const to = module._malloc(bound);
          const n = module._libdeflate_zlib_compress(compressor, from, input.length, to, bound);
          const result = module.HEAPU8.slice(to, to + n);
          module._free(to); module._free(from); module._libdeflate_free_compressor(compressor);
          return result;
        };
        const out = [];
        for (let round = 0; round < 2; round++) {
          const l = performance.now();
          const viaLibdeflate = libdeflate(rows);
          const a = performance.now();
          const viaFflate = self.fflate.zlibSync(rows, { level: 1 });
          const b = performance.now();
          const stream = new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'));
          const viaStream = new Uint8Array(await new Response(stream).arrayBuffer());
          const c = performance.now();
          // strategy 3: run-length matching only; 2: Huffman coding alone. Flush 4 ends the stream, 2 syncs it.
          const viaPako = (data, flush, strategy) => {
            const d = new self.pako.Deflate({ level: 1, strategy, raw: true, chunkSize: 1 << 20 });
            d.push(data, flush);
            return d.chunks.reduce((n, piece) => n + piece.length, 0) || d.result.length;
          };
          const viaRle = viaPako(rows, 4, 3);
          const e = performance.now();
          const viaHuffman = viaPako(rows, 4, 2);
          const f = performance.now();
          viaPako(rows.subarray(0, rows.length >> 1), 2, 2);
          const g = performance.now();
          out.push({ libdeflateMs: a - l, libdeflateBytes: viaLibdeflate.length, fflateMs: b - a, fflateBytes: viaFflate.length,
            compressionStreamMs: c - b, compressionStreamBytes: viaStream.length, pakoRleMs: e - c, pakoRleBytes: viaRle,
            pakoHuffmanMs: f - e, pakoHuffmanBytes: viaHuffman, pakoHuffmanHalfMs: g - f });
        }
        postMessage({ decodeMs: d1 - d0, drawMs: d2 - d1, readPixelsMs: t0 - d2, filterMs: t1 - t0, rawBytes: rows.length, rounds: out });
      };
    }).toString() + ')()';
    const worker = new Worker(URL.createObjectURL(new Blob([body])));
    const layer = document.getElementById('layer-base');
    const file = await (await fetch(layer.dataset.image ?? layer.src)).blob();
    const result = await new Promise((ok, fail) => { worker.onmessage = (e) => ok(e.data); worker.onerror = (e) => fail(e.message); worker.postMessage(file); });
    worker.terminate();
    return result;`,
    fflateSource,
    libdeflateSource,
    pakoSource,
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
  const a4 = join(dir, 'page-a4-base.png');
  for (const f of [png, a4]) if (!existsSync(f)) throw new Error(`no ${f}`);
  const app = await App.start();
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
    for (let run = 1; run <= Number(opts.runs); run++) {
      for (const f of files) {
        // Alternate which goes first, so neither always meets a warmer machine.
        const order = run % 2 ? ['earlier', 'current'] : ['current', 'earlier'];
        for (const way of order) {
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
    const fflateSource = readFileSync(resolve(repo, 'ui/node_modules/fflate/umd/index.js'), 'utf8');
    // The package's module loader as a plain script: its compiled code is built in.
    const libdeflateSource = readFileSync(resolve(repo, 'ui/node_modules/libdeflate/dist/libdeflate.wasm.mjs'), 'utf8')
      .replaceAll('import.meta.url', 'self.location.href')
      .replace(/^const __dirname = .*$/m, "const __dirname = '/';")
      .replace('export default Module', 'self.createLibdeflate = Module');
    const pakoSource = readFileSync(resolve(repo, 'ui/node_modules/pako/dist/pako.min.js'), 'utf8');
    console.log(JSON.stringify(await encoders(app, fflateSource, libdeflateSource, pakoSource)));

    console.log(`\nfile sizes: JPEG ${(statSync(jpeg).size / 1e6).toFixed(1)} MB, PNG ${(statSync(png).size / 1e6).toFixed(1)} MB, A4 ${(statSync(a4).size / 1e6).toFixed(1)} MB`);
    console.log('intake, change event to message / to the image on screen, and the longest gap between frames (ms):');
    console.log('file | way | runs | message median | on screen median | on screen min | longest frame gap (max over runs)');
    const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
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
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
