// The script the window shell injects into its own pages before they load
// (embedded into the executable at build time): the command bridge,
// window.ornivo.invoke, and the hand-over of dropped and pasted files that the
// webview does not give the page by itself. The names below are the bridge's
// protocol; the shell's side of them is src/shell/bridge_protocol.hpp.
(() => {
  'use strict';
  if (location.protocol !== 'ornivo:' || location.host !== 'app') return;
  const bridge = 'ornivo://app/__ornivo/';
  const FRAME_MAGIC = [0x4f, 0x52, 0x4e, 0x31]; // "ORN1"
  const FRAME_LENGTH_HEADER = 'X-Ornivo-Frame-Length';
  const OUTCOME_HEADER = 'X-Ornivo-Outcome';
  const FORM_HEADER = 'X-Ornivo-Form';
  const NAME_HEADER = 'X-Ornivo-Name';
  const encoder = new TextEncoder();

  function isByteList(list) {
    for (let i = 0; i < list.length; i++) {
      const v = list[i];
      if (typeof v !== 'number' || !Number.isInteger(v) || v < 0 || v > 255) return false;
    }
    return true;
  }

  // The argument JSON with every byte array cut out and carried as raw bytes;
  // the shell hands them to the command as bytes beside the text.
  function frameCall(command, args) {
    const arrays = [];
    let pieces;
    for (;;) {
      arrays.length = 0;
      const mark = `__ornivo_bytes_${Math.random().toString(36).slice(2)}${Date.now().toString(36)}__`;
      const text = JSON.stringify(args === undefined ? {} : args, (key, value) => {
        if (ArrayBuffer.isView(value) && !(value instanceof DataView)) {
          if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) {
            arrays.push(value);
            return mark;
          }
          return Array.from(value);
        }
        if (Array.isArray(value) && value.length >= 64 && isByteList(value)) {
          arrays.push(Uint8Array.from(value));
          return mark;
        }
        return value;
      }) ?? '{}';
      pieces = text.split(`"${mark}"`);
      // The mark also inside the caller's own strings: choose another one.
      if (pieces.length === arrays.length + 1) break;
    }
    const name = encoder.encode(String(command));
    const pieceBytes = pieces.map((p) => encoder.encode(p));
    const headerSize = 12 + 4 * (2 * arrays.length + 1);
    let size = headerSize + name.length;
    for (const p of pieceBytes) size += p.length;
    for (const a of arrays) size += a.length;
    const frame = new Uint8Array(size);
    const header = new DataView(frame.buffer);
    frame.set(FRAME_MAGIC);
    header.setUint32(4, name.length, true);
    header.setUint32(8, arrays.length, true);
    pieceBytes.forEach((p, i) => header.setUint32(12 + 4 * i, p.length, true));
    arrays.forEach((a, i) => header.setUint32(12 + 4 * (pieceBytes.length + i), a.length, true));
    let at = headerSize;
    frame.set(name, at);
    at += name.length;
    pieceBytes.forEach((p, i) => {
      frame.set(p, at);
      at += p.length;
      if (i < arrays.length) {
        frame.set(arrays[i], at);
        at += arrays[i].length;
      }
    });
    return frame;
  }

  async function invoke(command, args) {
    const body = frameCall(command, args);
    const response = await fetch(bridge + 'invoke', {
      method: 'POST',
      body,
      cache: 'no-store',
      // Lets the shell read the body into one buffer of the right size.
      headers: { [FRAME_LENGTH_HEADER]: String(body.length) },
    });
    const outcome = response.headers.get(OUTCOME_HEADER);
    const value = response.headers.get(FORM_HEADER) === 'bytes'
      ? new Uint8Array(await response.arrayBuffer())
      : JSON.parse(await response.text());
    if (outcome === 'resolve') return value;
    if (outcome === 'reject') throw value;
    throw new Error('the command bridge refused the call');
  }

  window.ornivo = Object.freeze({ invoke });

  // Dropped files: the webview hands the page a drop without its files, so the
  // shell names the first dropped item and the page receives it in a drop
  // event of its own at the same place. The event comes at once and carries
  // the file as a promise (`ornivoFile`), read from the shell afterwards: a
  // big file's copy never delays the page's feedback, and a file that cannot
  // be read (a folder, a broken link) rejects it.
  let pendingDrop = null;

  async function readDroppedFile(token) {
    const response = await fetch(`${bridge}drop/${token}`, { method: 'POST', cache: 'no-store' });
    if (!response.ok) throw new Error('the dropped item cannot be read');
    const name = decodeURIComponent(response.headers.get(NAME_HEADER) || 'file');
    const type = response.headers.get('Content-Type') || '';
    return new File([await response.blob()], name, { type });
  }

  function deliverDrop(drop) {
    const target = document.elementFromPoint(drop.x, drop.y) || document.body || document.documentElement;
    const fire = (type, file) => {
      const event = new DragEvent(type, {
        bubbles: true, cancelable: true, composed: true,
        clientX: drop.x, clientY: drop.y, dataTransfer: new DataTransfer(),
      });
      if (file) Object.defineProperty(event, 'ornivoFile', { value: file });
      target.dispatchEvent(event);
      return event;
    };
    fire('dragenter');
    if (!fire('dragover').defaultPrevented) {
      fire('dragleave');
      return;
    }
    const file = readDroppedFile(drop.token);
    file.catch(() => {});  // the page's drop handler reports it
    fire('drop', file);
  }

  function takePendingDrop() {
    const drop = pendingDrop;
    pendingDrop = null;
    if (drop) clearTimeout(drop.timer);
    return drop;
  }

  Object.defineProperty(window, '__ornivoFileDropped', {
    value: (token, x, y) => {
      takePendingDrop();
      const drop = { token, x, y, timer: 0 };
      // Without an element that took the drag, the webview sends no drop at all.
      drop.timer = setTimeout(() => { if (takePendingDrop() === drop) deliverDrop(drop); }, 200);
      pendingDrop = drop;
    },
  });

  window.addEventListener('drop', (event) => {
    if (!event.isTrusted || !pendingDrop) return;
    const drop = takePendingDrop();
    if (event.dataTransfer && event.dataTransfer.files.length > 0) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    deliverDrop(drop);
  }, true);

  // Pasted images: a real paste arrives without its image, which the
  // clipboard API still gives while the paste is handled; the page then gets
  // a second paste event that carries it.
  window.addEventListener('paste', (event) => {
    if (!event.isTrusted) return;
    const items = event.clipboardData ? Array.from(event.clipboardData.items) : [];
    if (items.some((item) => item.kind === 'file')) return;
    if (!navigator.clipboard || !navigator.clipboard.read) return;
    const target = event.target;
    navigator.clipboard.read().then(async (clipboardItems) => {
      const data = new DataTransfer();
      for (const item of clipboardItems) {
        const type = item.types.find((t) => t.startsWith('image/'));
        if (!type) continue;
        const blob = await item.getType(type);
        const extension = type.slice(6).replace(/[^a-z0-9]/gi, '') || 'img';
        data.items.add(new File([blob], `image.${extension}`, { type }));
      }
      if (data.items.length === 0) return;
      const paste = new ClipboardEvent('paste', {
        bubbles: true, cancelable: true, composed: true, clipboardData: data,
      });
      (target && target.isConnected ? target : document).dispatchEvent(paste);
    }).catch(() => {});
  }, true);
})();
