// The page script's WebKitGTK half (see bridge.js): calls and dropped files
// travel as POST requests to the app's own URI scheme, which the shell serves
// (gtk_app_origin.cpp), the answer's outcome and form in its headers; a drop
// the web view delivers without its files is completed from the shell's token.
// Its last lines start the whole script.

const bridge = `${protocol.scheme}://${protocol.host}${protocol.bridgePath}`;

async function postCall(body) {
  const response = await fetch(bridge + protocol.invoke, {
    method: 'POST',
    body,
    cache: 'no-store',
    // Lets the shell read the body into one buffer of the right size.
    headers: { [protocol.frameLengthHeader]: String(body.length) },
  });
  return {
    outcome: response.headers.get(protocol.outcomeHeader),
    form: response.headers.get(protocol.formHeader),
    bytes: () => response.arrayBuffer(),
    text: () => response.text(),
  };
}

// Dropped files: the webview hands the page a drop without its files, so the
// shell names the first dropped item and the page receives it in a drop
// event of its own at the same place. The event comes at once and carries
// the file as a promise (`ornivoFile`), read from the shell afterwards: a
// big file's copy never delays the page's feedback, and a file that cannot
// be read (a folder, a broken link) rejects it.
function handOverDroppedFiles() {
  let pendingDrop = null;

  async function readDroppedFile(token) {
    const response = await fetch(`${bridge}${protocol.drop}${token}`, { method: 'POST', cache: 'no-store' });
    if (!response.ok) throw new Error('the dropped item cannot be read');
    const name = decodeURIComponent(response.headers.get(protocol.nameHeader) || 'file');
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

  Object.defineProperty(window, protocol.dropHook, {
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
}

if (!isAppPage()) return;
installBridge(postCall);
handOverDroppedFiles();
handOverPastedImages();
