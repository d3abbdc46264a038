// The review in the real application: every region checked off from the
// keyboard and saved as the user works, the window killed right after an
// edit and the pair opened again, a corrupted review file set aside, and the
// exported report shown in the web view with its crops where its rows say.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { App, appBinary, Display, waitFor } from './harness.mjs';
import {
  clickButton,
  isBlack,
  loadByFileInput,
  Picture,
  pressKeys,
  recordStatus,
  screenshot,
  waitForStatus,
  writePng,
} from './workspace-support.mjs';

const run = promisify(execFile);
const LOADED = '图片处理完成';

// A page of grey lines on the left; on the right a black square the compare
// image lacks, a block it adds, and one line recoloured.
const SIZE = { width: 800, height: 600 };
const SQUARE = { x: 600, y: 200, width: 40, height: 40 };
function pair() {
  const base = new Picture(SIZE.width, SIZE.height);
  for (let y = 60; y < SIZE.height - 60; y += 40) base.fill(60, y, 400, y + 16, [90, 90, 90]);
  base.fill(SQUARE.x, SQUARE.y, SQUARE.x + SQUARE.width, SQUARE.y + SQUARE.height, [0, 0, 0]);
  const compare = new Picture(SIZE.width, SIZE.height, Buffer.from(base.rgba));
  compare.fill(SQUARE.x, SQUARE.y, SQUARE.x + SQUARE.width, SQUARE.y + SQUARE.height, [255, 255, 255]);
  compare.fill(650, 450, 710, 470, [30, 30, 30]);
  compare.fill(100, 300, 160, 316, [200, 40, 40]);
  return { base, compare };
}

async function load(app, slot, path) {
  await recordStatus(app);
  await loadByFileInput(app, slot, path);
  await waitForStatus(app, LOADED);
}

// The review list as shown: each row's number, kind and state.
const reviewRows = (app) =>
  app.run(`return [...document.querySelectorAll('.review-row')].map((r) => ({
    number: r.querySelector('.review-number').textContent.trim(),
    kind: r.querySelector('.review-kind').textContent.trim(),
    state: r.querySelector('.review-state').textContent.trim() }))`);

const countLine = (app) => app.run(`return document.querySelector('.diff-count')?.textContent.trim() || null`);

async function searchAndList(app) {
  await clickButton(app, '🔍 查找差异');
  const count = await waitFor('the count', () => countLine(app), 60000);
  const n = Number(/^共 (\d+) 处差异/.exec(count)[1]);
  await waitFor('the review list', async () => (await reviewRows(app)).length === n, 10000);
  return { count, n };
}

const reviewsDir = (display) => join(display.home, 'data', 'ornivo', 'reviews');
const savedFiles = (display) => (existsSync(reviewsDir(display)) ? readdirSync(reviewsDir(display)) : []);
function savedStates(display) {
  const files = savedFiles(display).filter((f) => /^[0-9a-f]{64}\.json$/.test(f));
  if (files.length !== 1) return null;
  const record = JSON.parse(readFileSync(join(reviewsDir(display), files[0]), 'utf8'));
  return record.regions.map((r) => r.state);
}

// The application process the driver started for `app` (a child of the driver).
async function appProcess(app) {
  const { stdout } = await run('pgrep', ['-P', String(app.driver.pid)]).catch(() => ({ stdout: '' }));
  for (const pid of stdout.trim().split('\n').filter(Boolean).map(Number)) {
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
    if (cmdline === appBinary) return pid;
  }
  throw new Error('the application process was not found');
}

describe('the review, saved as the user works', { timeout: 300000 }, () => {
  let display;
  let app;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'ornivo-review-'));
    const { base, compare } = pair();
    writePng(dir, 'base.png', base);
    writePng(dir, 'compare.png', compare);
    display = await Display.start();
  });
  after(async () => {
    await app?.stop();
    await display?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it('every region checked off from the keyboard comes back after the window is killed; a corrupted file is set aside', async () => {
    app = await App.start({ display });
    await load(app, 'base', join(dir, 'base.png'));
    await load(app, 'compare', join(dir, 'compare.png'));
    const { n } = await searchAndList(app);
    assert.ok(n >= 3, `the pair has its ${n} changes`);

    // All but the last, each written before the next key.
    for (let i = 1; i < n; i++) {
      await pressKeys(app, 'n', 'c');
      await waitFor(`region ${i} saved as checked`, () => savedStates(display)?.filter((s) => s === 'checked').length === i, 10000);
    }
    assert.deepEqual((await reviewRows(app)).map((r) => r.state), [...Array(n - 1).fill('已核对'), '未核对']);
    // The last edit, and the window killed at once, its save perhaps under way.
    await pressKeys(app, 'n', 'c');
    process.kill(await appProcess(app), 'SIGKILL');
    await app.stop();
    app = null;

    // Whatever the kill cut short, the file on disk is whole.
    const onDisk = savedStates(display);
    assert.deepEqual(onDisk.slice(0, n - 1), Array(n - 1).fill('checked'));

    app = await App.start({ display });
    await load(app, 'base', join(dir, 'base.png'));
    await load(app, 'compare', join(dir, 'compare.png'));
    await searchAndList(app);
    const states = (await reviewRows(app)).map((r) => r.state);
    assert.deepEqual(states.slice(0, n - 1), Array(n - 1).fill('已核对'), 'every saved verdict is back');
    assert.ok(['已核对', '未核对'].includes(states[n - 1]), `the last edit is kept or lost whole: ${states[n - 1]}`);
    await screenshot(app, 'review-restored.png');

    // A corrupted file: the same pair again is a fresh review, with a message and the old file kept aside.
    const [file] = savedFiles(display).filter((f) => /^[0-9a-f]{64}\.json$/.test(f));
    writeFileSync(join(reviewsDir(display), file), '{"format": "ornivo-review", "version": 1, "regions": [');
    await load(app, 'base', join(dir, 'base.png'));
    await recordStatus(app);
    await searchAndList(app);
    const seen = await waitFor('the notice', async () =>
      (await app.run('return window.__statusSeen || []')).find((t) => t.startsWith('复核记录已损坏')), 10000);
    assert.match(seen, /^复核记录已损坏，已另存为 .+\.broken-\d{8}T\d{6}，已开始新的复核$/);
    assert.deepEqual((await reviewRows(app)).map((r) => r.state), Array(n).fill('未核对'));
    assert.ok(savedFiles(display).some((f) => f.startsWith(`${file}.broken-`)), `set aside: ${savedFiles(display)}`);
    // The window still works: an edit is saved in a new file.
    await pressKeys(app, 'n', 'x');
    await waitFor('the fresh review saved', () => savedStates(display)?.[0] === 'fix', 10000);
  });
});

describe('the exported report in the web view', { timeout: 300000 }, () => {
  let display;
  let app;
  let dir;
  let downloads;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'ornivo-report-'));
    downloads = join(dir, 'downloads');
    mkdirSync(downloads);
    const { base, compare } = pair();
    writePng(dir, 'base.png', base);
    writePng(dir, 'compare.png', compare);
    display = await Display.start();
    display.env.ORNIVO_DOWNLOAD_DIR = downloads;
    app = await App.start({ display });
  });
  after(async () => {
    await app?.stop();
    await display?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it('has every crop decoded, the counts of the search, and the removed square in the base crop of its row', async () => {
    await load(app, 'base', join(dir, 'base.png'));
    await load(app, 'compare', join(dir, 'compare.png'));
    const { count, n } = await searchAndList(app);
    // The first region checked, the second to fix.
    await pressKeys(app, 'n', 'c', 'n', 'x');
    const regions = await app.run(`return [...document.querySelectorAll('#diff-marks rect.mark')].map((r) =>
      ({ x: +r.getAttribute('x'), y: +r.getAttribute('y'), width: +r.getAttribute('width'), height: +r.getAttribute('height'),
         kind: r.getAttribute('class').match(/kind-(\\w+)/)[1] }))`);
    const square = regions.findIndex((r) => r.x <= SQUARE.x && r.y <= SQUARE.y &&
      r.x + r.width >= SQUARE.x + SQUARE.width && r.y + r.height >= SQUARE.y + SQUARE.height);
    assert.ok(square >= 0 && regions[square].kind === 'removed', `the square is a removed region: ${JSON.stringify(regions)}`);

    await recordStatus(app);
    await clickButton(app, '导出报告');
    await waitForStatus(app, '报告已导出');
    const name = await waitFor('the report written', () => readdirSync(downloads).find((f) => f.endsWith('.html')), 15000);
    // Written whole before it takes its name.
    const html = await waitFor('the whole file', () => {
      const text = readFileSync(join(downloads, name), 'utf8');
      return text.trimEnd().endsWith('</html>') && text;
    }, 15000);

    // Shown in the web view in place of the page, offline: no address but data: ones.
    const report = await app.runAsync(`document.open(); document.write(args[0]); document.close();
      await new Promise((r) => (document.readyState === 'complete' ? r() : addEventListener('load', r, { once: true })));
      const imgs = [...document.querySelectorAll('section.region img')];
      await Promise.all(imgs.map((img) => img.decode().catch(() => {})));
      const data = JSON.parse(document.getElementById('ornivo-report-data').textContent);
      return {
        lang: document.documentElement.lang,
        version: document.querySelector('meta[name="ornivo-report-version"]')?.content,
        sections: [...document.querySelectorAll('section.region')].map((s) => ({ index: s.dataset.index, kind: s.dataset.kind, state: s.dataset.state,
          crops: ['crop-base', 'crop-compare', 'crop-diff'].map((c) => s.querySelector('img.' + c)?.naturalWidth ?? 0) })),
        external: [...document.querySelectorAll('[src], [href]')].map((e) => e.getAttribute('src') ?? e.getAttribute('href')).filter((u) => !u.startsWith('data:') && !u.startsWith('#')),
        data,
      };`, html);
    assert.equal(report.lang, 'zh-CN');
    assert.equal(report.version, '1');
    assert.deepEqual(report.external, []);
    assert.equal(report.sections.length, n);
    report.sections.forEach((s, i) => assert.ok(s.crops.every((w) => w > 0), `region ${i + 1}'s crops decode: ${s.crops}`));
    const perKind = /（缺失 (\d+) · 新增 (\d+) · 改动 (\d+)）/.exec(count).slice(1).map(Number);
    assert.deepEqual([report.data.counts.kind.removed, report.data.counts.kind.added, report.data.counts.kind.changed], perKind);
    assert.deepEqual(report.data.counts.state, { open: n - 2, checked: 1, fix: 1 });
    assert.deepEqual(report.sections.map((s) => s.state), ['checked', 'fix', ...Array(n - 2).fill('open')]);
    assert.deepEqual(report.sections.map((s) => s.kind), regions.map((r) => r.kind));

    // On screen: the square's section shows black in its base crop and none in its compare crop.
    const boxes = await app.run(`const s = document.querySelector('section.region[data-index="' + arguments[0] + '"]');
      s.scrollIntoView({ block: 'start' });
      const box = (c) => { const b = s.querySelector('img.' + c).getBoundingClientRect(); return { x0: Math.ceil(b.left), y0: Math.ceil(b.top), x1: Math.floor(b.right), y1: Math.floor(b.bottom) }; };
      return { base: box('crop-base'), compare: box('crop-compare'), text: s.textContent };`, String(square + 1));
    const shot = await screenshot(app, 'report-square.png');
    const black = (b) => shot.share(b.x0, b.y0, b.x1, b.y1, isBlack);
    assert.ok(black(boxes.base) > 0.05, `the base crop of row ${square + 1} holds the square: ${black(boxes.base)}`);
    assert.equal(black(boxes.compare), 0, 'the compare crop of that row has no black');
  });

  it('without ORNIVO_DOWNLOAD_DIR the shell asks where to save, suggesting the report\'s name', async () => {
    const suggested = readdirSync(downloads).find((f) => f.endsWith('.html'));
    await app.stop();
    delete display.env.ORNIVO_DOWNLOAD_DIR;
    app = await App.start({ display });
    await load(app, 'base', join(dir, 'base.png'));
    await load(app, 'compare', join(dir, 'compare.png'));
    await searchAndList(app);
    await recordStatus(app);
    await clickButton(app, '导出报告');
    const dialog = await waitFor('the save dialog', async () =>
      (await display.x('xdotool', 'search', '--onlyvisible', '--name', '^导出报告$').catch(() => '')).trim().split('\n')[0], 15000);
    await display.x('xdotool', 'windowfocus', '--sync', dialog);
    // The name field holds the suggested name: the folder typed before it saves it there.
    const chosen = join(dir, 'chosen');
    mkdirSync(chosen);
    await display.x('xdotool', 'key', '--delay', '50', 'Home');
    await display.x('xdotool', 'type', '--delay', '20', `${chosen}/`);
    await display.x('xdotool', 'key', '--delay', '50', 'Return');
    const saved = await waitFor('the report saved where chosen', () => {
      const path = join(chosen, suggested);
      return existsSync(path) && readFileSync(path, 'utf8').trimEnd().endsWith('</html>');
    }, 15000);
    assert.ok(saved);
    assert.deepEqual(readdirSync(chosen), [suggested]);
  });
});
