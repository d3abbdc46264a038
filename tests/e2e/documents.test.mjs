// Documents in the real application: two PDFs in the slots, their pages
// stepped together with the keys, the comparison of all pages, and the jump
// to the page that changed.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { waitFor } from './harness.mjs';
import { textPage, writePdf } from './document-support.mjs';
import { buttonXPath, clickElement, findElement, loadByFileInput, pressKeys, recordStatus, slotXPath, startApp, waitForStatus } from './workspace-support.mjs';

const PAGE_UP = '\uE00E';
const PAGE_DOWN = '\uE00F';

// What each slot tells of its page ("第 2 / 3 页"), and the panel's texts.
function pageTexts(app) {
  return app.run(
    `const slot = (xpath) => document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     const text = (el) => (el ? el.textContent.trim() : null);
     return {
       base: text(slot(arguments[0])?.querySelector('.slot-page-number')),
       compare: text(slot(arguments[1])?.querySelector('.slot-page-number')),
       summary: text(document.querySelector('.doc-summary')),
       pages: [...document.querySelectorAll('.doc-pages li')].map((li) => ({ text: li.textContent.trim(), current: li.classList.contains('current') })),
       count: text(document.querySelector('.diff-count')),
     };`,
    slotXPath('base'),
    slotXPath('compare'),
  );
}

async function waitForPages(app, what, check) {
  let last;
  try {
    return await waitFor(what, async () => check((last = await pageTexts(app))) && last, 60000, 100);
  } catch (e) {
    throw new Error(`${e.message}; the page shows ${JSON.stringify(last)}`);
  }
}

describe('two PDFs compared page by page', () => {
  let app;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'ornivo-documents-'));
    const pages = [1, 2, 3].map((n) => textPage(n));
    writePdf(join(dir, 'base.pdf'), pages);
    // Page 2 of the compare document has a word more, in the margin below the text.
    const edited = pages.map((p, i) => (i === 1 ? { ...p, blocks: [...p.blocks, [60, 395, 30, 6]] } : p));
    writePdf(join(dir, 'compare.pdf'), edited);
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('steps pages with the keys, compares all pages and jumps to the changed one', async () => {
    await recordStatus(app);
    await loadByFileInput(app, 'base', join(dir, 'base.pdf'));
    await waitForPages(app, 'the base document', (t) => t.base === '第 1 / 3 页');
    await loadByFileInput(app, 'compare', join(dir, 'compare.pdf'));
    await waitForPages(app, 'both documents', (t) => t.base === '第 1 / 3 页' && t.compare === '第 1 / 3 页');

    await pressKeys(app, PAGE_DOWN);
    await waitForPages(app, 'page 2 in both slots', (t) => t.base === '第 2 / 3 页' && t.compare === '第 2 / 3 页');
    await pressKeys(app, PAGE_DOWN, PAGE_DOWN);
    await waitForPages(app, 'page 3, the last', (t) => t.base === '第 3 / 3 页' && t.compare === '第 3 / 3 页');
    await pressKeys(app, PAGE_UP, PAGE_UP);
    await waitForPages(app, 'page 1 again', (t) => t.base === '第 1 / 3 页' && t.compare === '第 1 / 3 页');

    await clickElement(app, await findElement(app, buttonXPath('比较全部页面')));
    const compared = await waitForPages(app, 'the list of changed pages', (t) => t.summary);
    assert.equal(compared.summary, '1 页有差异，其余 2 页无差异');
    assert.deepEqual(compared.pages.map((p) => p.text), ['第 2 页：缺失 0 · 新增 1 · 改动 0']);

    await pressKeys(app, 'j');
    const jumped = await waitForPages(app, 'the changed page with its marks', (t) => t.base === '第 2 / 3 页' && t.count);
    assert.equal(jumped.compare, '第 2 / 3 页');
    assert.equal(jumped.count, '共 1 处差异（缺失 0 · 新增 1 · 改动 0）');
    assert.equal(jumped.pages[0].current, true);
    await waitForStatus(app, '页面已显示');
  });
});
