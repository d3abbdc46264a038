// The page script's neutral half, which a shell on any webview would inject:
// the command bridge (window.ornivo.invoke), its calls framed for the shell and
// settled with the shell's answers, and the hand-over of pasted images. The
// build joins the protocol's names (`protocol`, made from
// ../bridge_protocol.json), this file and the webview's own half
// (webkitgtk.js) into one function, injected as one script.

// The app's own pages only.
function isAppPage() {
  return location.protocol === `${protocol.scheme}:` && location.host === protocol.host;
}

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
  frame.set(encoder.encode(protocol.frameMagic));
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

// Gives the page window.ornivo.invoke. `send(frame)` carries one call frame to
// the shell and resolves with its answer: { outcome, form, bytes(), text() },
// the last two reading the answer's body.
function installBridge(send) {
  async function invoke(command, args) {
    const answer = await send(frameCall(command, args));
    const value = answer.form === protocol.bytesForm
      ? new Uint8Array(await answer.bytes())
      : JSON.parse(await answer.text());
    if (answer.outcome === protocol.resolved) return value;
    if (answer.outcome === protocol.rejected) throw value;
    throw new Error('the command bridge refused the call');
  }

  window.ornivo = Object.freeze({ invoke });
}

// Pasted images: a real paste arrives without its image, which the
// clipboard API still gives while the paste is handled; the page then gets
// a second paste event that carries it.
function handOverPastedImages() {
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
}
