// Runs in a worker of the page, bundled with its packages by
// workspace-intake.mjs: the PNG's compression of one picture (Up filter,
// 8-bit RGB) with libdeflate (level 1, WebAssembly, what the page used
// before), fflate (level 1), CompressionStream ("deflate", the engine's own
// level) and pako (level 1 with run-length matching only, and with Huffman
// coding alone, whole and the first half alone), on the same filtered rows.
// Posts the times and sizes of two rounds.
import { zlibSync } from 'fflate';
import { zlib as libdeflate } from 'libdeflate';
import pako from 'pako';

self.onmessage = async ({ data: file }) => {
  const d0 = performance.now();
  const bitmap = await createImageBitmap(file);
  const d1 = performance.now();
  const { width, height } = bitmap;
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.fillStyle = '#FFFFFF';
  ctx.fillRect(0, 0, width, height);
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  const d2 = performance.now();
  const rgba = ctx.getImageData(0, 0, width, height).data;
  const t0 = performance.now();
  const stride = width * 3;
  const rows = new Uint8Array(height * (stride + 1));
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
  // The package makes its WebAssembly module on the first call: made here,
  // outside the timing.
  libdeflate(new Uint8Array(1), 1);
  // strategy 3: run-length matching only; 2: Huffman coding alone. Flush 4 ends the stream, 2 syncs it.
  const viaPako = (data, flush, strategy) => {
    const d = new pako.Deflate({ level: 1, strategy, raw: true, chunkSize: 1 << 20 });
    d.push(data, flush);
    return d.chunks.reduce((n, piece) => n + piece.length, 0) || d.result.length;
  };
  const out = [];
  for (let round = 0; round < 2; round++) {
    const l = performance.now();
    const viaLibdeflate = libdeflate(rows, 1);
    const a = performance.now();
    const viaFflate = zlibSync(rows, { level: 1 });
    const b = performance.now();
    const stream = new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'));
    const viaStream = new Uint8Array(await new Response(stream).arrayBuffer());
    const c = performance.now();
    const viaRle = viaPako(rows, 4, 3);
    const e = performance.now();
    const viaHuffman = viaPako(rows, 4, 2);
    const f = performance.now();
    viaPako(rows.subarray(0, rows.length >> 1), 2, 2);
    const g = performance.now();
    out.push({
      libdeflateMs: a - l,
      libdeflateBytes: viaLibdeflate.length,
      fflateMs: b - a,
      fflateBytes: viaFflate.length,
      compressionStreamMs: c - b,
      compressionStreamBytes: viaStream.length,
      pakoRleMs: e - c,
      pakoRleBytes: viaRle,
      pakoHuffmanMs: f - e,
      pakoHuffmanBytes: viaHuffman,
      pakoHuffmanHalfMs: g - f,
    });
  }
  postMessage({ decodeMs: d1 - d0, drawMs: d2 - d1, readPixelsMs: t0 - d2, filterMs: t1 - t0, rawBytes: rows.length, rounds: out });
};
