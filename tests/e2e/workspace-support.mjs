// What the workspace tests and measurements share: PNG reading and writing,
// screenshots, WebDriver element calls, real input on the test display, and
// the slots, controls and status line addressed by their visible texts.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync, inflateSync } from 'node:zlib';
import { App, Display, helperBinary, waitFor } from './harness.mjs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- PNG ----------------------------------------------------------------------

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Decodes an 8-bit RGB or RGBA, non-interlaced PNG into RGBA pixels.
export function decodePng(buffer) {
  if (!buffer.subarray(0, 8).equals(PNG_SIGNATURE)) throw new Error('not a PNG');
  let at = 8;
  let header;
  const idat = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        colour: body[9],
        interlace: body[12],
      };
    } else if (type === 'IDAT') {
      idat.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  if (!header) throw new Error('PNG without a header');
  const { width, height, depth, colour, interlace } = header;
  if (depth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0) {
    throw new Error(`unsupported PNG: depth ${depth}, colour type ${colour}, interlace ${interlace}`);
  }
  const channels = colour === 6 ? 4 : 3;
  const stride = width * channels;
  const raw = inflateSync(Buffer.concat(idat));
  if (raw.length < height * (stride + 1)) throw new Error('PNG data too short');
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = y * stride;
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? rows[out + i - channels] : 0;
      const b = y > 0 ? rows[out - stride + i] : 0;
      const c = y > 0 && i >= channels ? rows[out - stride + i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) v += paeth(a, b, c);
      else if (filter !== 0) throw new Error(`bad PNG filter ${filter}`);
      rows[out + i] = v & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let p = 0, q = 0; p < width * height; p++, q += channels) {
    rgba[p * 4] = rows[q];
    rgba[p * 4 + 1] = rows[q + 1];
    rgba[p * 4 + 2] = rows[q + 2];
    rgba[p * 4 + 3] = channels === 4 ? rows[q + 3] : 255;
  }
  return new Picture(width, height, rgba);
}

// Encodes RGBA pixels as an 8-bit RGBA PNG.
export function encodePng({ width, height, rgba }) {
  const raw = Buffer.alloc(height * (width * 4 + 1));
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0;
    Buffer.from(rgba.buffer, rgba.byteOffset + y * width * 4, width * 4).copy(raw, y * (width * 4 + 1) + 1);
  }
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4, 'latin1');
    body.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    PNG_SIGNATURE,
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Encodes a picture as a grey (colour type 0, from the red channel), an RGB
// (colour type 2, alpha dropped) or a palette PNG (colour type 3, with a
// tRNS chunk when some alpha is below 255).
export function encodePngAs({ width, height, rgba }, kind) {
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4, 'latin1');
    body.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
    return out;
  };
  const palette = new Map();
  const channels = kind === 'rgb' ? 3 : 1;
  const stride = width * channels + 1;
  const raw = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const at = y * stride + 1 + x * channels;
      if (kind === 'rgb') {
        rgba.copy(raw, at, i, i + 3);
        continue;
      }
      let v = rgba[i];
      if (kind === 'palette') {
        const key = rgba.readUInt32BE(i);
        if (!palette.has(key)) palette.set(key, palette.size);
        v = palette.get(key);
      }
      raw[at] = v;
    }
  }
  if (palette.size > 256) throw new Error('more than 256 colours for a palette');
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = { palette: 3, rgb: 2, grey: 0 }[kind];
  const extra = [];
  if (kind === 'palette') {
    const entries = [...palette.keys()];
    extra.push(chunk('PLTE', Buffer.from(entries.flatMap((k) => [k >>> 24, (k >>> 16) & 255, (k >>> 8) & 255]))));
    if (entries.some((k) => (k & 255) < 255)) extra.push(chunk('tRNS', Buffer.from(entries.map((k) => k & 255))));
  }
  return Buffer.concat([PNG_SIGNATURE, chunk('IHDR', ihdr), ...extra, chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// An animated GIF of opaque frames (each a Picture of at most 4 colours
// over all frames), shown 100 ms each, looping. LZW codes stay 3 bits wide:
// a clear code before every second pixel keeps the table from growing.
export function encodeGif(frames) {
  const { width, height } = frames[0];
  const colours = new Map();
  for (const f of frames) {
    for (let i = 0; i < f.rgba.length; i += 4) {
      const key = (f.rgba[i] << 16) | (f.rgba[i + 1] << 8) | f.rgba[i + 2];
      if (!colours.has(key)) colours.set(key, colours.size);
    }
  }
  if (colours.size > 4) throw new Error('more than 4 colours');
  const table = Buffer.alloc(12);
  [...colours.keys()].forEach((k, i) => table.set([k >> 16, (k >> 8) & 255, k & 255], i * 3));
  const parts = [Buffer.from('GIF89a', 'latin1')];
  const screen = Buffer.alloc(7);
  screen.writeUInt16LE(width, 0);
  screen.writeUInt16LE(height, 2);
  screen[4] = 0x80 | 0x01; // global table of 4 entries
  parts.push(screen, table, Buffer.from([0x21, 0xff, 0x0b, ...Buffer.from('NETSCAPE2.0', 'latin1'), 3, 1, 0, 0, 0]));
  for (const f of frames) {
    parts.push(Buffer.from([0x21, 0xf9, 4, 0, 10, 0, 0, 0]));
    const descriptor = Buffer.alloc(10);
    descriptor[0] = 0x2c;
    descriptor.writeUInt16LE(width, 5);
    descriptor.writeUInt16LE(height, 7);
    parts.push(descriptor, Buffer.from([2]));
    const codes = [];
    for (let p = 0; p < width * height; p++) {
      if (p % 2 === 0) codes.push(4);
      const i = p * 4;
      codes.push(colours.get((f.rgba[i] << 16) | (f.rgba[i + 1] << 8) | f.rgba[i + 2]));
    }
    codes.push(5);
    const bytes = [];
    let acc = 0;
    let bits = 0;
    for (const c of codes) {
      acc |= c << bits;
      bits += 3;
      while (bits >= 8) {
        bytes.push(acc & 255);
        acc >>= 8;
        bits -= 8;
      }
    }
    if (bits) bytes.push(acc & 255);
    for (let at = 0; at < bytes.length; at += 255) {
      const block = bytes.slice(at, at + 255);
      parts.push(Buffer.from([block.length, ...block]));
    }
    parts.push(Buffer.from([0]));
  }
  parts.push(Buffer.from([0x3b]));
  return Buffer.concat(parts);
}

export class Picture {
  constructor(width, height, rgba = Buffer.alloc(width * height * 4, 255)) {
    this.width = width;
    this.height = height;
    this.rgba = rgba;
  }

  pixel(x, y) {
    const i = (y * this.width + x) * 4;
    return [this.rgba[i], this.rgba[i + 1], this.rgba[i + 2], this.rgba[i + 3]];
  }

  fill(x0, y0, x1, y1, [r, g, b, a = 255]) {
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const i = (y * this.width + x) * 4;
        this.rgba[i] = r;
        this.rgba[i + 1] = g;
        this.rgba[i + 2] = b;
        this.rgba[i + 3] = a;
      }
    }
    return this;
  }

  // Pixels of the rectangle [x0, x1) x [y0, y1) that `test` rejects, as
  // "x,y=r,g,b" (at most `limit` of them), after counting all.
  offenders(x0, y0, x1, y1, test, limit = 5) {
    const found = [];
    let count = 0;
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const [r, g, b] = this.pixel(x, y);
        if (!test(r, g, b)) {
          count++;
          if (found.length < limit) found.push(`${x},${y}=${r},${g},${b}`);
        }
      }
    }
    return { count, found };
  }

  // Share of the rectangle's pixels that `test` accepts.
  share(x0, y0, x1, y1, test) {
    const total = (x1 - x0) * (y1 - y0);
    return total > 0 ? 1 - this.offenders(x0, y0, x1, y1, test, 0).count / total : 0;
  }
}

export const isWhite = (r, g, b) => r >= 250 && g >= 250 && b >= 250;
export const isBlack = (r, g, b) => r <= 5 && g <= 5 && b <= 5;

export function writePng(dir, name, picture) {
  mkdirSync(dir, { recursive: true });
  const path = join(dir, name);
  writeFileSync(path, encodePng(picture));
  return path;
}

// ---- WebDriver ----------------------------------------------------------------

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export async function findElement(app, xpath) {
  const found = await app.request('POST', `${app.session}/element`, { using: 'xpath', value: xpath });
  return found[ELEMENT];
}

export function clickElement(app, element) {
  return app.request('POST', `${app.session}/element/${element}/click`, {});
}

export function sendKeys(app, element, text) {
  return app.request('POST', `${app.session}/element/${element}/value`, { text });
}

// Taken after two display updates, so the picture holds the page's latest state.
// A binary PPM (P6) as RGBA pixels.
function decodePpm(buffer) {
  const [header, width, height] = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(buffer.toString('latin1', 0, 64)) ?? [];
  if (!header) throw new Error('not a binary PPM');
  const rgb = buffer.subarray(header.length);
  const picture = new Picture(Number(width), Number(height));
  if (rgb.length < picture.width * picture.height * 3) throw new Error('PPM data too short');
  for (let i = 0, o = 0; o < picture.rgba.length; i += 3, o += 4) {
    picture.rgba[o] = rgb[i];
    picture.rgba[o + 1] = rgb[i + 1];
    picture.rgba[o + 2] = rgb[i + 2];
  }
  return picture;
}

// What is on screen in the window, read from the X server: the web view
// fills the window, so its pixels are the page's viewport at device scale.
// The window takes a frame a moment after the page has drawn it, so the
// screen is read until two readings agree.
async function windowPixels(app) {
  const file = join(app.display.home, 'window.ppm');
  const id = await app.windowId();
  const read = async () => {
    await app.display.x(helperBinary, 'capture', id, file);
    return readFileSync(file);
  };
  let last = await read();
  for (let tries = 0; tries < 20; tries++) {
    await sleep(50);
    const now = await read();
    if (now.equals(last)) return decodePpm(now);
    last = now;
  }
  throw new Error('the window kept changing while it was read');
}

export async function screenshot(app, saveAs) {
  await app.runAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  const picture = await windowPixels(app);
  if (saveAs) {
    mkdirSync(SHOTS, { recursive: true });
    writeFileSync(join(SHOTS, saveAs), encodePng(picture));
  }
  return picture;
}

export const SHOTS = '/tmp/ornivo-shots';

// Resolves once the page has drawn its latest state and every CSS transition
// under way (the container's filter eases over 0.1 s, the slots over 0.2 s)
// has ended.
export function transitionsEnded(app) {
  return app.runAsync(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {})));`);
}

export function setWindowRect(app, rect) {
  return app.request('POST', `${app.session}/window/rect`, rect);
}

// The application on a display of its own that is stopped with it, also
// when the application fails to start.
export async function startApp() {
  const display = await Display.start();
  try {
    const app = await App.start({ display });
    const stopApp = app.stop.bind(app);
    app.stop = () => stopApp().finally(() => display.stop());
    return app;
  } catch (e) {
    await display.stop();
    throw e;
  }
}

// ---- The workspace, addressed as the user sees it ------------------------------

export const BADGE = { base: '底图 (原稿)', compare: '顶层 (对比稿)' };
export const PREVIEW = { base: 'Base Preview', compare: 'Compare Preview' };

// XPath of a slot's box, found by its badge text.
export const slotXPath = (slot) =>
  `//div[contains(concat(' ', normalize-space(@class), ' '), ' upload-box ')][span[contains(@class, 'badge') and normalize-space(.)='${BADGE[slot]}']]`;

// The page-side view of one slot: filled, thumbnail size, highlighted.
export function slotState(app, slot) {
  return app.run(
    `const box = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     const img = box && box.querySelector('img[alt="' + arguments[1] + '"]');
     return {
       found: !!box,
       active: !!box && box.classList.contains('active-box'),
       thumbnail: img ? { src: img.src.startsWith('blob:') ? img.src : img.src.slice(0, 22), width: img.naturalWidth, height: img.naturalHeight } : null,
     };`,
    slotXPath(slot),
    PREVIEW[slot],
  );
}

// The layer elements in the viewport, each with the image it stands for
// (decoded here: a layer whose picture the page holds loads no image itself)
// and that image's natural size.
export function layers(app) {
  return app.runAsync(`const out = {};
    for (const id of ['layer-base', 'layer-compare']) {
      const el = document.getElementById(id);
      const url = el && (el.dataset.image ?? el.getAttribute('src'));
      if (!url) { out[id] = null; continue; }
      const img = new Image();
      img.src = url;
      const complete = await img.decode().then(() => true, () => false);
      out[id] = { src: url.startsWith('blob:') ? url : url.slice(0, 22), width: img.naturalWidth, height: img.naturalHeight, complete };
    }
    const box = document.getElementById('canvas-container').getBoundingClientRect();
    out.box = { x: box.x, y: box.y, width: box.width, height: box.height };
    return out;`);
}

// The opacity is the one the page sets; the fade towards it is a CSS
// transition, which a loaded machine can hold back for seconds.
export function statusLine(app) {
  return app.run(`const el = document.getElementById('status-msg');
    return { text: el.textContent.trim(), opacity: el.style.opacity || getComputedStyle(el).opacity,
      spinner: !!el.querySelector('.spinner.show') };`);
}

// Keeps every text the status line shows from now on, in order.
export function recordStatus(app) {
  return app.run(`const el = document.getElementById('status-msg');
    window.__statusSeen = [];
    const note = () => {
      const text = el.textContent.trim();
      if (text && window.__statusSeen[window.__statusSeen.length - 1] !== text) window.__statusSeen.push(text);
    };
    window.__statusObserver?.disconnect();
    window.__statusObserver = new MutationObserver(note);
    window.__statusObserver.observe(el, { subtree: true, childList: true, characterData: true });`);
}

// The status line once the page has set it to `opacity` ("1" shown, "0" hidden).
export function statusLineAt(app, opacity, timeoutMs = 2500) {
  return waitFor(`the status line at opacity ${opacity}`, async () => {
    const line = await statusLine(app);
    return line.opacity === opacity && line;
  }, timeoutMs, 50);
}

export const statusSeen = (app) => app.run('return window.__statusSeen || []');

export async function waitForStatus(app, text, timeoutMs = 30000) {
  let seen = [];
  try {
    return await waitFor(`status "${text}"`, async () => {
      seen = await statusSeen(app);
      return seen.includes(text) ? seen : null;
    }, timeoutMs, 50);
  } catch (e) {
    throw new Error(`${e.message}; the status line showed ${JSON.stringify(seen)}`);
  }
}

// Loads a file through a slot's hidden file input, as the chooser would.
export async function loadByFileInput(app, slot, path) {
  const input = await findElement(app, `${slotXPath(slot)}//input[@type='file']`);
  await sendKeys(app, input, path);
}

// A header or panel button by its label.
export const buttonXPath = (label) => `//button[normalize-space(.)='${label}']`;

export function clickButton(app, label) {
  return findElement(app, buttonXPath(label)).then((el) => clickElement(app, el));
}

// A slider found by its label, moved with real arrow keys as a keyboard user would.
export async function nudgeSlider(app, label, steps) {
  const xpath = `//div[contains(@class, 'control-group')][.//span[normalize-space(.)='${label}']]//input[@type='range']`;
  const found = await app.run(
    `const el = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     if (!el) return false; el.focus(); return document.activeElement === el;`,
    xpath,
  );
  if (!found) throw new Error(`no slider labelled ${label}`);
  const key = steps >= 0 ? 'Right' : 'Left';
  await app.display.x('xdotool', 'key', '--delay', '20', ...Array(Math.abs(steps)).fill(key));
}

// The value label once it reads `want` (keys are handled after xdotool
// returns), or the last reading after `timeoutMs`.
export async function controlValueBecomes(app, label, want, timeoutMs = 3000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await controlValue(app, label);
    if (value === want || Date.now() > end) return value;
    await sleep(50);
  }
}

// The value label of a control group, e.g. "10" or "200%".
export function controlValue(app, label) {
  return app.run(
    `for (const group of document.querySelectorAll('.control-group')) {
       const spans = group.querySelectorAll('span');
       if (spans.length >= 2 && spans[0].textContent.trim() === arguments[0]) return spans[spans.length - 1].textContent.trim();
     }
     return null;`,
    label,
  );
}

// ---- Real input from outside the page ------------------------------------------

// A window of ornivo-test-x from which `files` can be dragged, moved to (x, y).
export async function startDragSource(display, files, { x = 1300, y = 700 } = {}) {
  const child = display.spawn(helperBinary, ['drag', ...files]);
  await new Promise((ready, fail) => {
    child.once('error', fail);
    child.once('exit', (code) => fail(new Error(`drag source exited with ${code}`)));
    child.stdout.once('data', ready);
  });
  const id = await waitFor('the drag source window', async () =>
    (await display.x('xdotool', 'search', '--onlyvisible', '--name', '^ornivo-drag-source$').catch(() => '')).trim().split('\n')[0]);
  await display.x('xdotool', 'windowmove', '--sync', id, String(x), String(y));
  return { child, id, x: x + 30, y: y + 30 };
}

// Drags with the real pointer from one screen point to another in small steps.
export async function pointerDrag(display, from, to, steps = 12) {
  await display.x('xdotool', 'mousemove', '--sync', String(from.x), String(from.y));
  await display.x('xdotool', 'mousedown', '1');
  for (let i = 1; i <= steps; i++) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
    const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
    await display.x('xdotool', 'mousemove', String(x), String(y));
    await sleep(40);
  }
  await sleep(150);
  await display.x('xdotool', 'mouseup', '1');
}

// Puts a PNG file on the display's clipboard; the owner runs until killed.
export async function startClipboardOwner(display, file) {
  const child = display.spawn(helperBinary, ['clip', file]);
  await new Promise((ready, fail) => {
    child.once('error', fail);
    child.once('exit', (code) => fail(new Error(`clipboard owner exited with ${code}`)));
    child.stdout.once('data', ready);
  });
  return child;
}

// The screen position of an element's centre (the window sits at the screen's
// top-left corner, its page at the window's).
export async function screenPoint(app, xpath) {
  const windowGeometry = await app.display.x('xdotool', 'getwindowgeometry', await app.windowId());
  const [, wx, wy] = /Position: (-?\d+),(-?\d+)/.exec(windowGeometry);
  const r = await app.run(
    `const el = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     const b = el.getBoundingClientRect(); return { x: b.x + b.width / 2, y: b.y + b.height / 2 };`,
    xpath,
  );
  return { x: Math.round(Number(wx) + r.x), y: Math.round(Number(wy) + r.y) };
}

// ---- Real key presses through WebDriver's input actions ------------------------

export const KEY = {
  Shift: '\uE008',
  Control: '\uE009',
  Escape: '\uE00C',
  Space: '\uE00D',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  F1: '\uE031',
};

// Each step is a key pressed and released, or { down } / { up } to hold a
// key or let it go; a key pressed while held comes as the key's repeat.
export function pressKeys(app, ...steps) {
  const actions = steps.flatMap((s) => {
    if (typeof s === 'string') return [{ type: 'keyDown', value: s }, { type: 'keyUp', value: s }];
    return s.down ? [{ type: 'keyDown', value: s.down }] : [{ type: 'keyUp', value: s.up }];
  });
  return app.request('POST', `${app.session}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
}
