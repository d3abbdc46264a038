// What the window benchmarks share: loading a file into a slot and waiting for
// it, and the processes below a pid.
import { readdirSync, readFileSync } from 'node:fs';
import { loadByFileInput, recordStatus, waitForStatus } from '../../tests/e2e/workspace-support.mjs';

// A file into a slot through its chooser, then until the page says it is in.
export async function load(app, slot, path) {
  await recordStatus(app);
  await loadByFileInput(app, slot, path);
  await waitForStatus(app, '图片处理完成', 600000);
}

// The processes whose parent is `pid`.
export function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}
