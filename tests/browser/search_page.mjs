// The search view, the quick-search window and the settings dialog's shortcut page in Chromium against the
// real application with the stand-in service (started by src/app/tests/search_page_test.cpp).
//   node search_page.mjs <scenario>
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LONG_TASKS, runScenario } from './chromium.mjs';
import { checkBothThemes } from './axe.mjs';
import { start_model_server } from './model_server.mjs';
import { LIMIT_MS, expect_texts, invoke, logged_requests, native, open, open_quick, reopen, save_settings, scenario, setup, started, until, wait_for, shot, indexed, logged } from './app_harness.mjs';

const BOX = 'input[data-focus="search"]';
const ROWS = '[data-result-list] [role="option"]';
const VIEW = { include: '[data-testid="search-view"]' };



// The main window started on the search view, with the samples indexed.
async function ready(context, viewport) {
  const page = await open(context, viewport ? { viewport } : {});
  await started(page);
  await indexed(page);
  await page.click('.nav-item[data-view="search"]');
  await page.waitForSelector('[data-testid="search-view"]');
  return page;
}

async function choose_mode(page, label) {
  await page.click(`.modes [role="radio"]:has-text("${label}")`);
}

async function search(page, text) {
  await page.fill(BOX, text);
  await page.press(BOX, 'Enter');
  await wait_for(page, () => !document.querySelector('.search-view .go')?.textContent?.includes('停止搜索'), 'the search ends');
}

// Until the list shows rows; on failure the view's text says what it shows instead.
async function results(page, least = 1) {
  await page.waitForFunction((n) => document.querySelectorAll('[data-result-list] [role="option"]').length >= n, least, { timeout: 30_000 }).catch(async () => {
    const text = await page.evaluate(() => document.querySelector('[data-testid="search-view"]')?.textContent ?? '(no search view)');
    throw new Error(`no results; the view shows: ${text.slice(0, 1200)} (log: ${page.consoleLog.join('\n')})`);
  });
}

const row_names = (page) => page.$$eval(ROWS, (rows) => rows.map((r) => r.querySelector('.name')?.textContent ?? ''));
const selected_name = (page) => page.$eval(`${ROWS}[aria-selected="true"] .name`, (n) => n.textContent);
const preview_name = (page) => page.$eval('[data-testid="search-preview"] .name', (n) => n.textContent);

const scenarios = {
  // Each mode over the sample documents, the history, the keyboard of the list, find in the preview, the list's
  // width, accessibility and screenshots.
  async modes(context) {
    const page = await ready(context);
    // The stand-in's decision model has no key: deep search is offered as needing it, and quick search is the
    // mode until one is chosen.
    await wait_for(page, () => [...document.querySelectorAll('.modes [role="radio"]')].some((b) => b.textContent === '深入（需配置决策模型）'), 'deep search shows it needs Qip');
    assert.equal(await page.getAttribute('.modes [role="radio"]:has-text("快速")', 'aria-checked'), 'true');
    await checkBothThemes(page, 'the search view before a search', VIEW);

    await search(page, '预算');
    await results(page);
    const quick = logged('search_quick');
    assert.equal(quick.length, 1);
    assert.deepEqual({ query: quick[0].query, scope: quick[0].scope, page: quick[0].page }, { query: '预算', scope: [], page: 1 });
    const names = await row_names(page);
    assert.ok(names.length >= 2, `rows: ${names}`);
    // The first row is highlighted and previewed, its terms marked in the reader.
    assert.equal(await selected_name(page), names[0]);
    await wait_for(page, () => document.querySelector('[data-testid="search-preview"] mark'), 'the preview marks the terms');
    assert.equal(await preview_name(page), names[0]);

    // Arrow down in the box goes to the list, but not while an input method composes (its arrows walk its
    // candidates).
    await page.focus(BOX);
    await page.dispatchEvent(BOX, 'keydown', { key: 'ArrowDown', isComposing: true });
    assert.equal(await page.evaluate(() => document.activeElement?.matches('input[data-focus="search"]')), true, 'the box keeps the focus');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-result-list')), true, 'arrow down goes to the list');
    // The keyboard walks the list: down, up around the end, Home, End.
    await page.focus('[data-result-list]');
    await page.keyboard.press('ArrowDown');
    assert.equal(await selected_name(page), names[1]);
    await wait_for(page, (n) => document.querySelector('[data-testid="search-preview"] .name')?.textContent === n, 'the preview follows the highlight', names[1]);
    await page.keyboard.press('Home');
    assert.equal(await selected_name(page), names[0]);
    await page.keyboard.press('ArrowUp');
    assert.equal(await selected_name(page), names[names.length - 1]);

    // Find in the preview: Ctrl+F opens it, Ctrl+G goes on, Escape closes it.
    await page.keyboard.press('Home');
    await wait_for(page, () => document.querySelector('[data-testid="search-preview"] .reader, [data-testid="search-preview"] [class*="reader"]') || document.querySelector('[data-testid="search-preview"] mark'), 'the preview is read');
    await page.keyboard.press('Control+f');
    await page.waitForSelector('[data-testid="search-preview"] .find-input');
    await page.keyboard.type('预算');
    await wait_for(page, () => /^1\/\d+$/.test(document.querySelector('[data-testid="search-preview"] .find-count')?.textContent?.trim() ?? ''), 'find counts its matches');
    const total = Number((await page.textContent('[data-testid="search-preview"] .find-count')).trim().split('/')[1]);
    if (total > 1) {
      await page.keyboard.press('Control+g');
      await wait_for(page, () => document.querySelector('[data-testid="search-preview"] .find-count')?.textContent?.trim().startsWith('2/'), 'Ctrl+G goes to the next match');
    }
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('[data-testid="search-preview"] .find-input'), 'Escape closes find');

    // The list's width by its handle's keys, kept between 260 and 520 and stored.
    await page.focus('.results .handle');
    for (let i = 0; i < 20; i += 1) await page.keyboard.press('ArrowRight');
    assert.equal(await page.getAttribute('.results .handle', 'aria-valuenow'), '520');
    assert.equal(await page.evaluate(() => localStorage.getItem('nuv.search.listWidth')), '520');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.getAttribute('.results .handle', 'aria-valuenow'), '504');

    await checkBothThemes(page, 'the search view with results', VIEW);

    // A narrow window leaves the workspace little room beside the sidebar: the preview goes under the list
    // instead of being crushed beside it, and beside it again where there is room.
    const wide = page.viewportSize();
    const boxes = () => page.evaluate(() => {
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      const [list, side] = [box('.results .list-part'), box('.results .side')];
      return { side_width: side.width, below: side.top >= list.bottom - 1, list_width: list.width };
    });
    await page.setViewportSize({ width: 700, height: wide.height });
    await wait_for(page, () => document.querySelector('.results .side').getBoundingClientRect().width > 300, 'the preview has room at 700 px');
    const narrow = await boxes();
    assert.ok(narrow.below, `the preview stands under the list at 700 px: ${JSON.stringify(narrow)}`);
    await shot(page, 'search-light-700');
    await page.setViewportSize({ width: 1000, height: wide.height });
    const middle = await boxes();
    assert.ok(!middle.below && middle.side_width >= 0.5 * (middle.side_width + middle.list_width), `the preview beside the list keeps the larger part: ${JSON.stringify(middle)}`);
    await page.setViewportSize(wide);

    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    await shot(page, 'search-light');
    await page.evaluate(() => (document.documentElement.dataset.theme = 'dark'));
    await shot(page, 'search-dark');
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));

    // By name: the samples' names; the mode change searched the same text again.
    await page.fill(BOX, '示例');
    await choose_mode(page, '按名称');
    await until(async () => logged('search_entries').length === 1, 'the name mode searches again');
    assert.equal(logged('search_entries')[0].query, '示例');
    await wait_for(page, () => [...document.querySelectorAll('[data-result-list] [role="option"] .name')].some((n) => n.textContent === '示例.md'), 'the name search finds the file');
    assert.equal(await page.evaluate(() => localStorage.getItem('nuv.search.mode')), 'search_names');

    // Deep search through run_query, its results grouped by document.
    await choose_mode(page, '深入（需配置决策模型）');
    await until(async () => logged('run_query').length === 1, 'the deep search reaches the service');
    const deep = logged('run_query')[0].query;
    assert.equal(deep.kind, 'deep_search');
    assert.equal(deep.question, '示例');
    assert.deepEqual(deep.references, []);
    await wait_for(page, () => document.querySelectorAll('[data-result-list] [role="option"]').length >= 1, 'the deep search shows its groups');

    // The history holds the texts, newest first; "返回搜索" goes back to the start, which lists them.
    await page.click('button:has-text("返回搜索")');
    await page.waitForSelector('.history-entry');
    const history = await page.$$eval('.history-entry span', (s) => s.map((e) => e.textContent));
    assert.deepEqual(history, ['示例', '预算']);
    await page.click('.history-entry:has-text("预算")');
    await wait_for(page, () => document.querySelectorAll('[data-result-list] [role="option"]').length >= 1, 'a history entry searches again');
    assert.equal(logged('run_query').length, 2);

    // Narrow.
    await page.setViewportSize({ width: 640, height: 820 });
    await page.waitForTimeout(200);
    await checkBothThemes(page, 'the search view, narrow', VIEW);
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    await shot(page, 'search-narrow');

    // A text longer than its line in the history: cut with its ellipsis, its icon kept whole.
    await search(page, '预算 '.repeat(60).trim());
    await page.click('button:has-text("返回搜索")');
    await page.waitForSelector('.history-entry');
    const icons = await page.$$eval('.history-entry svg', (all) => all.map((svg) => Math.round(svg.getBoundingClientRect().width)));
    assert.deepEqual(icons, [14, 14, 14], 'every history entry shows its icon at its size');
    assert.deepEqual(page.consoleLog.filter((line) => line.startsWith('page error')), []);
  },

  // A summary asked for after a deep search and shown in place of the preview; the button and Escape switch
  // between the two.
  async summary(context) {
    const page = await ready(context);
    // An answer model without a key at the loopback test server: the summary is asked for and written by it.
    const model_dir = mkdtempSync(path.join(tmpdir(), 'nuv-model-'));
    process.on('exit', () => rmSync(model_dir, { recursive: true, force: true }));
    const model = await start_model_server(setup.standin, model_dir);
    await save_settings(page, { answer: { ...(await invoke(page, 'get_settings')).answer, url: model.url, model: 'alpha-small', auth_mode: 'none' } });
    await native('emit', 'main', 'settings-changed', null);
    await page.waitForTimeout(500);
    await choose_mode(page, '深入');
    await page.fill(BOX, '预算');
    await page.press(BOX, 'Enter');
    // The stand-in holds the summary up: it says it is being written, before its text arrives.
    const SUMMARY = '[data-testid="search-summary"]';
    await expect_texts(page, [[SUMMARY, '搜索总结'], [`${SUMMARY} [data-summary-state="running"]`, '正在总结…'], [`${SUMMARY} [role="status"]`, '正在根据问题整理搜索结果…']]);
    await wait_for(page, () => !document.querySelector('.search-view .go')?.textContent?.includes('停止搜索'), 'the search ends');
    // A deep search pages its files here: the range of files the page shows.
    await expect_texts(page, [['[data-page-range]', /^第 1–\d+ 个，共 \d+ 个文件$/]]);
    await until(async () => logged('summarize_search').length === 1, 'the summary is asked for');
    const asked = logged('summarize_search')[0];
    assert.equal(asked.question, '预算');
    const paths = asked.results.map((c) => c.path);
    assert.equal(new Set(paths).size, paths.length, 'one result of each document');
    await wait_for(page, () => document.querySelector('[data-testid="search-summary"]')?.textContent?.includes('The answer rests on'), 'the summary shows');
    const references = logged('summarize_search')[0].results.length;
    await expect_texts(page, [[`${SUMMARY} [data-summary-state="done"]`, `基于 ${references} 条参考结果`], [`${SUMMARY} [data-summary-meta]`, /^321 输入 tokens · 9 输出 tokens · 耗时 [0-9.]+s · [0-9.]+ tokens\/s/]]);
    await checkBothThemes(page, 'the search summary', VIEW);
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    await shot(page, 'search-summary');
    await page.click('button[aria-pressed]:has-text("搜索总结")');
    await page.waitForSelector('[data-testid="search-preview"]');
    await page.focus('[data-result-list]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="search-summary"]');
    // The Escape that closes a dialog over the view is the dialog's: the summary stays.
    await page.click('button.tool[title="设置"]');
    await page.waitForSelector('.settings-dialog .settings-page');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.dialog-card'), 'Escape closes the settings');
    await page.waitForTimeout(200);
    assert.equal(await page.locator('[data-testid="search-summary"]').count(), 1, 'the summary is still shown');
    // A source of the summary opens in the preview.
    await page.click('[data-testid="search-summary"] .source');
    await page.waitForSelector('[data-testid="search-preview"]');

    // The passage picker of the document with two passages: arrow right opens it, the preview steps through
    // the passages, Escape closes it; Ctrl+Enter opens the document with the terms marked.
    const names = await row_names(page);
    const index = names.indexOf('示例.md');
    assert.ok(index >= 0, `rows: ${names}`);
    await page.focus('[data-result-list]');
    await page.keyboard.press('Home');
    for (let i = 0; i < index; i += 1) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('.picker .passage');
    assert.equal(await page.$$eval('.picker .passage', (b) => b.length), 2);
    await page.click('[data-testid="search-preview"] button[aria-label="下一个片段"]');
    await wait_for(page, () => document.querySelector('[data-testid="search-preview"] .count')?.textContent === '2/2', 'the preview shows the second passage');
    await page.focus('[data-result-list]');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.picker'), 'Escape closes the passage picker');
    await page.keyboard.press('Control+Enter');
    await wait_for(page, () => document.querySelector('.document-view') && document.querySelector('.document-view mark'), 'Ctrl+Enter opens the document with the terms marked');
  },

  // A result of many pages (150 files whose names and texts hold "plan", 20 to a page): the page's range,
  // a short pager of the first, the last and the nearby pages, "正在翻页…" while the stand-in (which holds
  // every quick search up a little) answers a page.
  async pages(context) {
    const page = await open(context);
    await started(page);
    await indexed(page, 152);
    await page.click('.nav-item[data-view="search"]');
    await page.waitForSelector('[data-testid="search-view"]');
    await search(page, 'plan');
    await results(page);
    const PAGES = 'nav[aria-label="结果分页"]';
    const pager = () => page.$$eval(`${PAGES} .page:not(.step), ${PAGES} .gap`, (items) => items.map((i) => i.textContent.trim()).join(' '));
    await expect_texts(page, [['[data-page-range]', '第 1–20 项，共 150 项'], [`${PAGES} button`, '上一页'], [`${PAGES} button`, '下一页']]);
    assert.equal(await pager(), '1 2 3 … 8');
    assert.ok(await page.locator(`${PAGES} button[aria-label="上一页"]`).isDisabled(), 'the first page goes back');
    await checkBothThemes(page, 'the pager', VIEW);
    await page.click(`${PAGES} button[aria-label="下一页"]`);
    await expect_texts(page, [['.status-line', '正在翻页…']]);
    await expect_texts(page, [['[data-page-range]', '第 21–40 项，共 150 项'], [`${PAGES} .page[aria-current="page"]`, '2']]);
    assert.deepEqual(logged('search_quick').map((a) => a.page), [1, 2]);
    await page.click(`${PAGES} button[aria-label="第 8 页"]`);
    await expect_texts(page, [['[data-page-range]', '第 141–150 项，共 150 项']]);
    assert.equal(await pager(), '1 … 6 7 8');
    assert.ok(await page.locator(`${PAGES} button[aria-label="下一页"]`).isDisabled(), 'the last page goes on');
    await page.click(`${PAGES} button[aria-label="第 6 页"]`);
    await expect_texts(page, [['[data-page-range]', '第 101–120 项，共 150 项']]);
    assert.equal(await pager(), '1 … 4 5 6 7 8');
    await shot(page, 'search-pages-light-wide');
    await page.evaluate(() => (document.documentElement.dataset.theme = 'dark'));
    await shot(page, 'search-pages-dark-wide');
    await page.setViewportSize({ width: 480, height: 800 });
    await page.waitForTimeout(200);
    await shot(page, 'search-pages-dark-narrow');
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    await shot(page, 'search-pages-light-narrow');
    // A name search pages at the service too.
    await page.setViewportSize({ width: 1280, height: 800 });
    await choose_mode(page, '按名称');
    await search(page, 'plan');
    await expect_texts(page, [['[data-page-range]', '第 1–20 项，共 150 项']]);
  },

  // A search held up at the service, stopped before any reply: "已停止搜索", and cancel_query with its id.
  async stop(context) {
    const page = await ready(context);
    await page.fill(BOX, '预算');
    await page.press(BOX, 'Enter');
    await page.waitForSelector('button:has-text("停止搜索")');
    await until(async () => logged('search_quick').length === 1, 'the search reaches the service');
    const id = logged('search_quick')[0].id;
    await page.click('button:has-text("停止搜索")');
    await page.waitForSelector('.empty:has-text("已停止搜索")');
    await until(async () => logged('cancel_query').some((a) => a.id === id), 'the search is cancelled by its id');
    assert.equal(await page.$$eval(ROWS, (r) => r.length), 0);
    // The search box is free again.
    await page.waitForSelector('button:has-text("搜索文件")');
  },

  // The quick-search window: typing searches after a pause, a hit opens through the hand-over and the main
  // window shows it in the search view.
  async quick(context) {
    const main = await open(context);
    await started(main);
    await indexed(main);
    const quick = await open_quick(context);
    await quick.waitForSelector('main.quick-search');
    await checkBothThemes(quick, 'the quick-search page, empty', { include: 'main.quick-search' });
    await quick.fill('.quick-field', '');
    await quick.type('.quick-field', '预算', { delay: 30 });
    await quick.waitForSelector('.quick-result');
    await until(async () => logged('search_quick').length >= 1, 'the quick search reaches the service');
    assert.equal(logged('search_quick').filter((a) => a.query === '预算').length, 1, 'one search after the typing');
    await quick.waitForSelector('.quick-preview');
    await checkBothThemes(quick, 'the quick-search page with results', { include: 'main.quick-search' });
    await quick.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    await shot(quick, 'quick-search-light');
    await quick.evaluate(() => (document.documentElement.dataset.theme = 'dark'));
    await shot(quick, 'quick-search-dark');
    const chosen = await quick.$eval('.quick-result.chosen .quick-name', (n) => n.textContent);
    // A hand-over closes the index history left open in the main window.
    await main.click('.index-card [aria-label="索引历史"]');
    await main.waitForSelector('.dialog-card');
    await quick.press('.quick-field', 'Enter');
    await wait_for(main, () => !document.querySelector('.dialog-card'), 'the hand-over closes the index history');
    await wait_for(main, () => document.querySelector('.nav-item[aria-current="page"]')?.getAttribute('data-view') === 'search', 'the main window switches to search');
    await wait_for(main, () => document.querySelectorAll('[data-result-list] [role="option"]').length === 1, 'the one candidate is the result');
    await wait_for(main, (n) => document.querySelector('[data-testid="search-preview"] .name')?.textContent === n, 'the candidate is previewed', chosen);
    assert.equal(await main.inputValue(BOX), '预算');
    // Its snippet and its preview mark the query, as the quick-search window did.
    await wait_for(main, () => document.querySelector('[data-result-list] mark.search-hit')?.textContent === '预算', 'the snippet marks the query');
    await wait_for(main, () => [...document.querySelectorAll('[data-testid="search-preview"] mark')].some((m) => m.textContent === '预算'), 'the preview marks the query');
    // "完整搜索" hands over the query alone: the main window runs the search.
    const before = logged('search_quick').length;
    // ... and a menu left open there.
    await main.click('button.scope');
    await main.waitForSelector('.menu-content');
    await quick.click('button:has-text("完整搜索")');
    await wait_for(main, () => !document.querySelector('.menu-content'), 'the hand-over closes the open menu');
    await until(async () => logged('search_quick').length > before, 'the hand-over runs the search');
    await wait_for(main, () => document.querySelectorAll('[data-result-list] [role="option"]').length >= 2, 'the main window shows the search');
    // Escape asks to hide the window.
    await quick.focus('.quick-field');
    await quick.keyboard.press('Escape');
    await wait_for(quick, () => !document.querySelector('.quick-error'), 'Escape hides without a failure');
  },

  // The shortcut page of the settings dialog: a combination recorded from a key press, applied.
  async shortcut(context) {
    const page = await open(context);
    await started(page);
    // The search view stays mounted behind the dialog: its hint must follow what the dialog applies.
    await page.click('.nav-item[data-view="search"]');
    await page.waitForSelector('[data-testid="search-view"]');
    await page.click('button.tool[title="设置"]');
    await page.waitForSelector('.settings-dialog .settings-page');
    await page.click('.settings-dialog .settings-nav-item[data-tab="shortcut"]');
    await page.waitForSelector('.quick-search-settings .quick-search-shortcut:not([disabled])');
    assert.equal(await page.inputValue('.quick-search-shortcut'), 'Ctrl + Shift + Space');
    await page.click('.quick-search-shortcut');
    assert.equal(await page.inputValue('.quick-search-shortcut'), '请按组合键，Esc 取消');
    await page.keyboard.press('Shift+K');
    assert.equal(await page.inputValue('.quick-search-shortcut'), '请按组合键，Esc 取消', 'Shift alone records nothing');
    await page.keyboard.press('Control+Alt+F5');
    assert.equal(await page.inputValue('.quick-search-shortcut'), 'Ctrl + Alt + F5');
    await page.click('.quick-search-settings button:has-text("应用快捷键")');
    await wait_for(page, () => document.querySelector('.quick-search-settings [role="status"], .quick-search-settings [role="alert"]'), 'the apply is reported');
    const state = await invoke(page, 'get_quick_search');
    const notice = await page.$('.quick-search-settings [role="status"]');
    if (notice) assert.equal(state.preferences.shortcut, 'Control+Alt+F5');
    await checkBothThemes(page, 'the shortcut page', {
      include: '.dialog-card',
      setTheme: async (p, theme) => {
        await p.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
        await p.waitForTimeout(300);
      },
    });
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    await shot(page, 'settings-shortcut');
    if (notice) {
      // The hint shows the applied shortcut; switched off and applied, it goes.
      await wait_for(page, () => document.querySelector('.search-view .hint kbd')?.textContent === 'Ctrl + Alt + F5', 'the hint shows the new shortcut');
      await page.click('.quick-search-settings .settings-switch');
      await page.click('.quick-search-settings button:has-text("应用快捷键")');
      await until(async () => (await invoke(page, 'get_quick_search')).preferences.enabled === false, 'the shortcut is switched off');
      await wait_for(page, () => !document.querySelector('.search-view .hint'), 'the hint goes with the shortcut');
    }
  },
};

// Every chunk of the window's answer stream as it arrives (the headless shell's transport reads it through
// ReadableStreamDefaultReader.read), so a reply's arrival can be set against the drawing of its results.
const CHUNK_TIMES = () => {
  window.__chunks = [];
  const read = ReadableStreamDefaultReader.prototype.read;
  ReadableStreamDefaultReader.prototype.read = function (...args) {
    return read.apply(this, args).then((result) => {
      if (result && !result.done && result.value) {
        const text = new TextDecoder().decode(result.value);
        window.__chunks.push({ t: performance.now(), hits: text.includes('"hits"') });
      }
      return result;
    });
  };
};

// Figures only (bench/NOTES.md): the quick-search window over a library of 10,000 generated documents; each
// keystroke of a word waits for its search, and the time from the reply's arrival to the first frame drawn
// with its results is set against the time from a plain change of the page to its frame, in the same page.
scenarios.bench_quick = async (context) => {
  const kb = path.join(path.dirname(setup.requestLog), 'many');
  mkdirSync(kb, { recursive: true });
  const words = ['lantern', 'harbour', 'meadow', 'circuit', 'granite', 'orchard', 'compass', 'ember'];
  for (let i = 0; i < 10_000; i += 1) {
    const a = words[i % words.length];
    const b = words[(i * 7 + 3) % words.length];
    writeFileSync(path.join(kb, `note-${String(i).padStart(5, '0')}.md`), `# Note ${i}\n\nThe ${a} beside the ${b} in note ${i}; ${'text '.repeat(30)}\n`);
  }
  const main = await open(context);
  await started(main);
  await invoke(main, 'add_root', { path: kb });
  await until(async () => ((await invoke(main, 'list_files', {})) ?? []).length >= 10_000, 'the 10,000 documents are never indexed');
  await context.addInitScript(CHUNK_TIMES);
  await context.addInitScript(LONG_TASKS);
  const quick = await open_quick(context);
  await quick.waitForSelector('main.quick-search');
  await quick.waitForTimeout(500);
  const figures = [];
  const text = 'lantern';
  for (let i = 0; i < text.length; i += 1) {
    await quick.evaluate(() => {
      window.__painted = 0;
      window.__seen = 0;
      window.__mark = performance.now();
      const observer = new MutationObserver(() => {
        if (window.__seen || !document.querySelector('.quick-result')) return;
        window.__seen = performance.now();
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => (window.__painted = performance.now()), 0));
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    await quick.keyboard.type(text[i]);
    await quick.waitForFunction(() => window.__painted > 0, null, { timeout: 60_000 });
    figures.push(
      await quick.evaluate(() => {
        const reply = window.__chunks.filter((c) => c.hits && c.t >= window.__mark && c.t <= window.__seen).pop();
        const tasks = window.__longtasks.filter((e) => e.start >= window.__mark).map((e) => Math.round(e.duration));
        return { reply_to_paint: reply ? window.__painted - reply.t : null, tasks };
      }),
    );
  }
  // The baseline: a plain change of the same page and its frame, as many times.
  const baseline = await quick.evaluate(async (n) => {
    const out = [];
    const node = document.createElement('div');
    document.body.append(node);
    for (let i = 0; i < n; i += 1) {
      const start = performance.now();
      node.textContent = String(i);
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      out.push(performance.now() - start);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    node.remove();
    return out;
  }, text.length);
  const times = figures.map((f) => Math.round(f.reply_to_paint ?? NaN));
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const base = median(baseline);
  console.error(`bench: quick search over 10,000 documents, reply to painted results per keystroke: ${times.join(', ')} ms (longest ${Math.max(...times)} ms); a plain change to its frame ${Math.round(base)} ms (median ×${(median(times) / base).toFixed(2)}); long tasks: ${figures.flatMap((f) => f.tasks).length}${figures.flatMap((f) => f.tasks).length ? `, longest ${Math.max(...figures.flatMap((f) => f.tasks))} ms` : ''}`);
  writeFileSync(path.join(setup.screenshots, 'search-bench-quick.json'), JSON.stringify({ times, baseline, figures }, null, 2));
};

await runScenario(scenarios, scenario, scenario.startsWith("bench") ? 600_000 : LIMIT_MS, console.error);
process.exit(process.exitCode ?? 0);
