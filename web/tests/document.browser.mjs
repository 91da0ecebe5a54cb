// The document view in Chromium on the development page of the library's views (web/tests/library/), with
// doubles of the frame and the shell: a Markdown document with find, the editor road, the original file and
// the note when the file changed elsewhere; an image; PDF pages; a file the index has no text of; a failure;
// axe-core in the light and the dark theme. With --bench it measures the long tasks (over 50 ms, the Long
// Tasks API) of a 20 MB text opened and scrolled in the view, against the large-document reader alone in the
// same run; figures are printed, never asserted. NUV_LIBRARY_SHOTS=<folder> keeps screenshots (light and
// dark, wide and narrow). Skipped when Chromium is absent.
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { build } from 'vite';
import { launchForPages, runCases } from '../../tests/browser/chromium.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { checkBothThemes } from '../../tests/browser/axe.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const bench = process.argv.includes('--bench');
const shots = process.env.NUV_LIBRARY_SHOTS;
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

function serve(root) {
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://x');
    let file = path.join(root, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
    if (!existsSync(file) || url.pathname === '/') file = path.join(root, 'index.html');
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A 2 x 2 PNG, as the service's image source.
const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';
const MARKDOWN = '# 读书笔记\n\n关于**知识库**的几点想法：知识库要常用。\n\n- 第一条\n- 第二条：知识库\n';

// The shell's answers, installed before the page loads; `window.__hash` and `window.__big` change them.
function answers({ png, markdown }) {
  window.__hash = 'h1';
  window.__answers = {
    read_document: ({ path }) => {
      if (path === '/kb/notes.md') return { id: 1, path, name: 'notes.md', body: window.__body ?? markdown, hash: window.__hash };
      if (path === '/kb/report.md') return { id: 2, path, source_path: '/kb/report.docx', name: 'report.md', body: '# Report\n', hash: 'r1' };
      if (path === '/kb/big.txt') return { id: 3, path, name: 'big.txt', body: window.__big, hash: 'b1' };
      throw `文件不存在：${path}`;
    },
    preview_document: ({ path }) => `preview of ${path}`,
    load_image: () => png,
    preview_pdf_page: ({ index }) => ({ pages: 3, src: png, index }),
    open_source_file: () => null,
    reveal_path: () => null,
  };
}

async function open(browser, base, { viewport = { width: 1100, height: 800 }, theme = 'light', piece = 'document' } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.errors = errors;
  await page.addInitScript(() => {
    window.__longtasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longtasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: 'longtask', buffered: true });
  });
  await page.addInitScript(answers, { png: PNG, markdown: MARKDOWN });
  await page.goto(`${base}?theme=${theme}&piece=${piece}`);
  await page.waitForSelector('.host').catch((error) => {
    throw new Error(`${error.message}\npage errors: ${errors.join('\n')}`);
  });
  return { context, page };
}

const show = (page, target) => page.evaluate((t) => void window.__show(t), target);
const calls = (page, command) => page.evaluate((c) => window.__calls.filter((call) => call.command === c).map((call) => call.args), command);
const logged = (page, line) => wait_for(page, (l) => window.__log.includes(l), `the frame is asked "${line}"`, line);

async function screenshots(browser, base, name, prepare) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  for (const theme of ['light', 'dark']) {
    for (const [width, height, size] of [[1100, 800, 'wide'], [420, 800, 'narrow']]) {
      const { context, page } = await open(browser, base, { viewport: { width, height }, theme });
      await prepare(page);
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(shots, `${name}-${theme}-${size}.png`) });
      await context.close();
    }
  }
}

const open_notes = async (page) => {
  await show(page, { path: '/kb/notes.md', name: 'notes.md', terms: ['知识库'] });
  await page.waitForSelector('.markdown-reader h1');
};

const cases = {
  async 'a Markdown document: terms marked, find, the editor, the original file, a change elsewhere'(browser, base) {
    const { context, page } = await open(browser, base);
    // Nothing opened: the view points to the file list.
    await page.waitForSelector('.document-empty');
    await page.click('.document-empty .button');
    await logged(page, 'switch files');
    await checkBothThemes(page, 'the empty document view');

    await open_notes(page);
    assert.equal(await page.textContent('.document-head h2'), 'notes.md');
    assert.equal(await page.locator('.markdown-reader mark.term').count(), 3, 'the search terms are marked');
    assert.deepEqual(await calls(page, 'read_document'), [{ path: '/kb/notes.md' }]);
    await checkBothThemes(page, 'a Markdown document');

    // Ctrl+F finds in the text; Escape closes the find bar.
    await page.click('.markdown-reader');
    await page.keyboard.press('Control+f');
    await page.waitForSelector('.document-find input');
    await page.keyboard.type('第');
    await wait_for(page, () => document.querySelectorAll('.markdown-reader mark.find').length === 2, 'two matches are marked');
    await checkBothThemes(page, 'the find bar');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.document-find'), 'the find bar closes');

    // The editor gets the document as it was read, with its fingerprint.
    await page.click('button[aria-label="编辑"]');
    await logged(page, 'edit /kb/notes.md h1');
    await page.click('button[aria-label="打开原文件"]');
    await page.click('button[aria-label="在文件资源管理器中打开"]');
    await wait_for(page, () => window.__calls.some((c) => c.command === 'reveal_path'), 'the file is revealed');
    assert.deepEqual(await calls(page, 'open_source_file'), [{ path: '/kb/notes.md' }]);

    // The library changes but this file does not: no note. Then the file changes: the note offers the new text.
    await page.evaluate(() => window.__emit('data-changed', null));
    await wait_for(page, () => window.__calls.filter((c) => c.command === 'read_document').length === 2, 'the text is read again');
    await page.waitForTimeout(100);
    assert.equal(await page.locator('.document-note').count(), 0, 'a note without a change');
    await page.evaluate(() => {
      window.__hash = 'h2';
      window.__body = '# 新的标题\n';
      window.__emit('data-changed', null);
    });
    await page.waitForSelector('.document-note');
    assert.equal(await page.textContent('.markdown-reader h1'), '读书笔记', 'the text shown stays until asked');
    await checkBothThemes(page, 'the changed-file note');
    await page.click('.document-note .button');
    await wait_for(page, () => document.querySelector('.markdown-reader h1')?.textContent === '新的标题', 'the new text shows');
    assert.equal(await page.locator('.document-note').count(), 0);
    await page.click('button[aria-label="编辑"]');
    await logged(page, 'edit /kb/notes.md h2');
    assert.deepEqual(page.errors, []);
    await context.close();
  },

  async 'a converted document opens its source file'(browser, base) {
    const { context, page } = await open(browser, base);
    await show(page, { path: '/kb/report.md', name: 'report.md' });
    await page.waitForSelector('.document-source');
    assert.match(await page.textContent('.document-source'), /转换自 \/kb\/report\.docx/);
    await page.click('button[aria-label="打开原文件"]');
    await wait_for(page, () => window.__calls.some((c) => c.command === 'open_source_file'), 'the original opens');
    assert.deepEqual(await calls(page, 'open_source_file'), [{ path: '/kb/report.docx' }]);
    await context.close();
  },

  async 'an image, PDF pages, a file without indexed text and a failure'(browser, base) {
    const { context, page } = await open(browser, base);
    await show(page, { path: '/kb/photo.png', name: 'photo.png' });
    await page.waitForSelector('.image-reader img');
    assert.equal(await page.getAttribute('.image-reader img', 'src'), PNG);
    assert.equal(await page.locator('button[aria-label="编辑"]').count(), 0, 'an image is not edited');
    assert.deepEqual(await calls(page, 'read_document'), [], 'an image is not read as text');
    await checkBothThemes(page, 'an image');

    await show(page, { path: '/kb/paper.pdf', name: 'paper.pdf' });
    await page.waitForSelector('.pdf-page img');
    await wait_for(page, () => /共 3 页/.test(document.querySelector('.page-count')?.textContent ?? ''), 'the page count shows');
    await page.click('button[aria-label="下一页"]');
    await wait_for(page, () => document.querySelector('.pdf-page img')?.alt === '第 2 页', 'the second page shows');
    assert.deepEqual((await calls(page, 'preview_pdf_page')).map((a) => a.index), [0, 1]);
    await checkBothThemes(page, 'a PDF page');

    await show(page, { path: '/kb/data.csv', name: 'data.csv', indexed: false });
    await wait_for(page, () => document.querySelector('.text-reader, .plain-reader, [role="document"]')?.textContent?.includes('preview of /kb/data.csv'), 'the preview text shows');
    assert.equal(await page.isDisabled('button[aria-label="编辑"]'), true, 'a preview is not edited');

    await show(page, { path: '/kb/broken.md', name: 'broken.md' });
    await page.waitForSelector('.content-error');
    assert.equal(await page.textContent('.content-error'), '文件不存在：/kb/broken.md');
    await checkBothThemes(page, 'a file that cannot be read');
    await context.close();
  },

  async screenshots(browser, base) {
    await screenshots(browser, base, 'document-markdown', async (page) => {
      await open_notes(page);
      await page.evaluate(() => {
        window.__hash = 'h2';
        window.__emit('data-changed', null);
      });
      await page.waitForSelector('.document-note');
    });
    await screenshots(browser, base, 'document-pdf', async (page) => {
      await show(page, { path: '/kb/paper.pdf', name: 'paper.pdf' });
      await page.waitForSelector('.pdf-page img');
    });
    await screenshots(browser, base, 'document-empty', async (page) => page.waitForSelector('.document-empty'));
  },
};

// --- benchmarks (figures only) ------------------------------------------------------------------------------
const tasks_since = (page, since) => page.evaluate((t) => window.__longtasks.filter((e) => e.start >= t).map((e) => Math.round(e.duration)), since);
const now = (page) => page.evaluate(() => performance.now());
const summary = (durations) => `${durations.length} long task(s)${durations.length ? `, longest ${Math.max(...durations)} ms` : ''}`;

async function scroll_through(page, selector, steps) {
  await page.evaluate(async ({ selector, steps }) => {
    const scroller = document.querySelector(selector);
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    for (let i = 1; i <= steps; i += 1) {
      scroller.scrollTop = ((scroller.scrollHeight - scroller.clientHeight) * i) / steps;
      await frame();
      await frame();
    }
  }, { selector, steps });
}

// The same 20 MB text: in the large-document reader alone (the baseline), then opened in the document view
// through "read_document"; each opened, then scrolled end to end in 120 steps.
async function twenty_megabytes(browser, base, piece) {
  const { context, page } = await open(browser, base, { piece });
  await page.evaluate(() => {
    const words = ['知识库', 'vector', 'needle', '索引', 'search', 'the', 'document', '段落'];
    const lines = [];
    let size = 0;
    for (let i = 0; size < 20 * 1048576; i += 1) {
      const line = `${i}: ${Array.from({ length: 8 }, (_, k) => words[(i * 7 + k) % words.length]).join(' ')}`;
      lines.push(line);
      size += line.length + 1;
    }
    // Flat, as a text read from JSON is (a joined text is a rope until first read).
    window.__big = JSON.parse(JSON.stringify(lines.join('\n')));
  });
  const since_open = await now(page);
  if (piece === 'reader') {
    await page.evaluate(() => void window.__reader(window.__big));
    await wait_for(page, () => window.__log.includes('reader ready'), 'the reader is ready', null, 60000);
  } else {
    await show(page, { path: '/kb/big.txt', name: 'big.txt' });
  }
  await page.waitForSelector('.line');
  const opened = Math.round((await now(page)) - since_open);
  const open_tasks = await tasks_since(page, since_open);
  const since_scroll = await now(page);
  await scroll_through(page, '.text-scroll', 120);
  const scroll_tasks = await tasks_since(page, since_scroll);
  await context.close();
  return { opened, open_tasks, scroll_tasks };
}

const dist = mkdtempSync(path.join(tmpdir(), 'nuv-library-'));
try {
  await build({ configFile: path.join(here, 'library', 'vite.config.mjs'), build: { outDir: dist } });
} catch (error) {
  rmSync(dist, { recursive: true, force: true });
  throw error;
}
const browser = await launchForPages();
if (!browser) {
  console.log('document.browser: skipped (no Chromium)');
  rmSync(dist, { recursive: true, force: true });
  process.exit(0);
}
const server = await serve(dist);
const base = `http://127.0.0.1:${server.address().port}/`;
const failed = await runCases(cases, browser, base);
if (bench) {
  try {
    // A first pair warms the browser (fonts, chunks); then three pairs, alternately, and the medians.
    await twenty_megabytes(browser, base, 'reader');
    await twenty_megabytes(browser, base, 'document');
    const runs = { reader: [], document: [] };
    for (let i = 0; i < 3; i += 1) {
      for (const piece of ['reader', 'document']) runs[piece].push(await twenty_megabytes(browser, base, piece));
    }
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const line = (name, list) => {
      const open = median(list.map((r) => r.opened));
      const open_tasks = list.map((r) => summary(r.open_tasks)).join('; ');
      const scroll_tasks = list.map((r) => summary(r.scroll_tasks)).join('; ');
      console.log(`bench 20 MB text, ${name}: open median ${open} ms (per run: ${open_tasks}); scroll end to end in 120 steps (per run: ${scroll_tasks})`);
      return open;
    };
    const reader = line('large-document reader alone (baseline)', runs.reader);
    const view = line('document view through read_document', runs.document);
    console.log(`bench 20 MB text: open time, document view / reader ${(view / reader).toFixed(2)}`);
  } catch (error) {
    console.log(`bench 20 MB text: failed: ${error?.stack ?? error}`);
  }
}
await browser.close();
server.closeAllConnections();
server.close();
rmSync(dist, { recursive: true, force: true });
process.exitCode = failed ? 1 : 0;
setTimeout(() => process.exit(process.exitCode), 2000).unref();
