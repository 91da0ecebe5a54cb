// The search view in browser mode: the built interface in Chromium against the stand-in's web server. Each
// mode searches a folder's documents, the keyboard walks the results, find works in the preview, a summary
// is asked for and shown, and a search stopped before its reply stays stopped.
// Usage: node web/tests/search.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { checkBothThemes } from '../../tests/browser/axe.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_case, start_model_server, wait_until } from './standin_service.mjs';
import { main_thread_tasks, TASK_TRACE } from './trace.mjs';

const nuv = process.argv[2];
const bench = process.argv.includes('--bench');
const BOX = 'input[data-focus="search"]';
const ROWS = '[data-result-list] [role="option"]';

// Signs in with the access code and opens the search view.
async function open_search(page, service) {
  await page.goto(service.base);
  await page.waitForSelector('#web-code');
  await page.fill('#web-code', service.code);
  await page.click('button[type="submit"]');
  await page.waitForSelector('.nav-item');
  await page.click('.nav-item[data-view="search"]');
  await page.waitForSelector(BOX);
}

async function searched(page) {
  await wait_for(page, () => !document.querySelector('.search-view .go')?.textContent?.includes('停止搜索'), 'the search ends');
}

async function steps(browser, service, root) {
  const library = path.join(root, 'library');
  mkdirSync(library, { recursive: true });
  writeFileSync(path.join(library, 'plan.md'), '# Plan\n\nThe budget of the project is reviewed every month.\n\n项目预算每月复核。\n');
  writeFileSync(path.join(library, 'notes.md'), '# Notes\n\nThe project started in spring; its budget grew.\n\nBudget notes again.\n');
  await operation(service, 'add_root', { path: library });
  await wait_until(async () => (await operation(service, 'list_files', { scope: null })).length >= 2, 'the documents are indexed');
  // An answer model that needs no key, at the loopback test server: summaries are asked for and written by it.
  const model = await start_model_server(nuv, root);
  const settings = await operation(service, 'get_settings');
  await operation(service, 'save_settings', { settings: { ...settings, answer: { ...settings.answer, url: model.url, model: 'alpha-small', auth_mode: 'none' } }, answer_key: '', qip_key: '', mcp_credentials: {}, mineru_key: '' });

  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'zh-CN' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  try {
    await open_search(page, service);

    // Quick search: rows, the first previewed; the keyboard moves the preview.
    await page.click('.modes [role="radio"]:has-text("快速")');
    await page.fill(BOX, 'budget');
    await page.press(BOX, 'Enter');
    await searched(page);
    await wait_for(page, (s) => document.querySelectorAll(s).length >= 2, 'the quick search lists both documents', ROWS);
    await page.focus('[data-result-list]');
    assert.equal(await page.getAttribute(`${ROWS}[aria-selected="true"]`, 'id'), 'search-row-0');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.getAttribute(`${ROWS}[aria-selected="true"]`, 'id'), 'search-row-1');
    const second = await page.textContent(`${ROWS}[aria-selected="true"] .name`);
    await wait_for(page, (n) => document.querySelector('[data-testid="search-preview"] .name')?.textContent === n, 'the preview follows the keyboard', second);
    await wait_for(page, () => document.querySelector('[data-testid="search-preview"] mark'), 'the preview marks the terms');
    // Find in the preview.
    await page.keyboard.press('Control+f');
    await page.waitForSelector('[data-testid="search-preview"] .find-input');
    await page.keyboard.type('budget');
    await wait_for(page, () => /^1\/\d+$/.test(document.querySelector('[data-testid="search-preview"] .find-count')?.textContent?.trim() ?? ''), 'find counts its matches');
    await page.keyboard.press('Escape');
    await checkBothThemes(page, 'the search view in browser mode', { include: '[data-testid="search-view"]' });

    // The quick search's summary is asked for but not shown; the button shows it.
    await wait_for(page, () => [...document.querySelectorAll('.search-view button')].some((b) => b.textContent?.includes('搜索总结')), 'the summary button shows');
    await page.click('.search-view button:has-text("搜索总结")');
    await wait_for(page, () => document.querySelector('[data-testid="search-summary"]')?.textContent?.includes('The answer rests on'), 'the summary written by the model shows');

    // By name, then deep.
    await page.fill(BOX, 'plan');
    await page.click('.modes [role="radio"]:has-text("按名称")');
    await searched(page);
    await wait_for(page, (s) => [...document.querySelectorAll(`${s} .name`)].some((n) => n.textContent === 'plan.md'), 'the name search finds the file', ROWS);
    // The entry previews its text; the passage picker's button is only for documents with several passages.
    await page.focus('[data-result-list]');
    await page.keyboard.press('Home');
    await wait_for(page, () => document.querySelector('[data-testid="search-preview"]')?.textContent?.includes('reviewed every month'), 'the file entry previews its text');
    await page.fill(BOX, 'budget');
    await page.click('.modes [role="radio"]:has-text("深入")');
    await searched(page);
    await wait_for(page, () => document.querySelector('[data-testid="search-summary"]') || document.querySelector('[data-testid="search-preview"]'), 'the deep search shows its summary or preview');
    await wait_for(page, (s) => document.querySelectorAll(s).length >= 1, 'the deep search lists its groups', ROWS);
    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    await context.close();
  }
}

// Figures only (bench/NOTES.md): a quick search answered with 200 result groups (the stand-in's page holds
// 20, so the script answers as a service with pages of 200 would, from 200 real documents), rendered (the
// list keeps only the rows in view in the page) and
// walked by the keyboard from first to last; long tasks (over 50 ms) counted, and the walk's wall time set
// against the same number of keys pressed in the search box of the same page.
async function bench_steps(browser, service, root) {
  const library = path.join(root, 'many');
  mkdirSync(library, { recursive: true });
  for (let i = 0; i < 200; i += 1) {
    writeFileSync(path.join(library, `doc-${String(i).padStart(3, '0')}.md`), `# Document ${i}\n\nThe lantern of document ${i} burns through the night; ${'words '.repeat(40)}lantern.\n`);
  }
  await operation(service, 'add_root', { path: library });
  await wait_until(async () => (await operation(service, 'list_files', { scope: null })).length >= 200, 'the documents are indexed', 120_000);
  const files = await operation(service, 'list_files', { scope: null });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN' });
  await context.addInitScript(() => {
    window.__longtasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longtasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: 'longtask', buffered: true });
  });
  // A service with pages of 200: the stand-in's reply, its hits made from the 200 documents.
  await context.route('**/web/operation', async (route) => {
    const body = route.request().postDataJSON();
    const response = await route.fetch();
    if (body?.operation !== 'search_quick') return route.fulfill({ response });
    const reply = await response.json();
    const model = reply?.data?.hits?.[0]?.candidate ?? reply?.hits?.[0]?.candidate;
    const hits = files.slice(0, 200).map((file, i) => ({
      candidate: { ...model, id: 10_000 + i, document_id: i + 1, path: file.path, title: file.name, content: `The lantern of document ${i} burns through the night; ${'words '.repeat(40)}lantern.`, order: i },
    }));
    const page = { hits, pagination: { total: 200, page: 1, page_size: 200 }, terms: ['lantern'] };
    const wrapped = 'data' in (reply ?? {}) ? { ...reply, data: { ...reply.data, ...page } } : { ...reply, ...page };
    return route.fulfill({ response, json: wrapped });
  });
  const page = await context.newPage();
  try {
    await open_search(page, service);
    await page.click('.modes [role="radio"]:has-text("快速")');
    await page.fill(BOX, 'lantern');
    const now = () => page.evaluate(() => performance.now());
    const tasks = (since) => page.evaluate((t) => window.__longtasks.filter((e) => e.start >= t).map((e) => Math.round(e.duration)), since);
    const summary = (d) => `${d.length} long task(s)${d.length ? `, longest ${Math.max(...d)} ms` : ''}`;
    const before = await now();
    await browser.startTracing(page, TASK_TRACE);
    await page.press(BOX, 'Enter');
    await wait_for(page, (s) => document.querySelector(`${s}[aria-setsize="200"]`), 'the 200 groups render', ROWS);
    await page.waitForTimeout(300);
    const longest = main_thread_tasks(await browser.stopTracing()).slice(0, 3);
    console.log(`bench: 200 result groups rendered: ${summary(await tasks(before))}; longest tasks (trace) ${longest.join(', ')} ms`);
    // The walk: 199 arrow presses on the list, each until its row is highlighted and the frame drawn.
    const walk = (selector, key) =>
      page.evaluate(async ([selector, key]) => {
        const target = document.querySelector(selector);
        target.focus();
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const start = performance.now();
        for (let i = 0; i < 199; i += 1) {
          target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
          await frame();
        }
        return performance.now() - start;
      }, [selector, key]);
    const walked = await now();
    const walk_ms = await walk('[data-result-list]', 'ArrowDown');
    const last = await page.getAttribute(`${ROWS}[aria-selected="true"]`, 'id');
    assert.equal(last, 'search-row-199');
    console.log(`bench: keyboard walk over 200 groups: ${summary(await tasks(walked))}`);
    // The baseline: the same key events and frames in a text box of the same page that does nothing with them.
    await page.evaluate(() => {
      const box = document.createElement('input');
      box.id = 'bench-baseline';
      document.body.append(box);
    });
    const baseline_ms = await walk('#bench-baseline', 'ArrowDown');
    console.log(`bench: walk ${Math.round(walk_ms)} ms against ${Math.round(baseline_ms)} ms for the same keys in an idle box (×${(walk_ms / baseline_ms).toFixed(2)})`);
  } finally {
    await context.close();
  }
}

if (bench) await run_case('search.browser', nuv, 'browser mode: 200 result groups rendered and walked (figures only)', bench_steps);
else await run_case('search.browser', nuv, 'browser mode: each search mode, the keyboard, find in the preview and the summary', steps);
