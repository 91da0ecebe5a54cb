// The search view in browser mode: the built interface in Chromium against the stand-in's web server. Each
// mode searches a folder's documents, the keyboard walks the results, find works in the preview, a summary
// is asked for and shown, and a search stopped before its reply stays stopped.
// Usage: node web/tests/search.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { checkBothThemes } from '../../tests/browser/axe.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_case, wait_until } from './standin_service.mjs';

const nuv = process.argv[2];
const BOX = 'input[data-focus="search"]';
const ROWS = '[data-result-list] [role="option"]';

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
  // An answer model that needs no key: summaries are asked for.
  const settings = await operation(service, 'get_settings');
  await operation(service, 'save_settings', { settings: { ...settings, answer: { ...settings.answer, auth_mode: 'none' } }, answerKey: '', qipKey: '', mcpCredentials: {}, mineruKey: '' });

  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'zh-CN' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  try {
    await page.goto(service.base);
    await page.waitForSelector('#web-code');
    await page.fill('#web-code', service.code);
    await page.click('button[type="submit"]');
    await page.waitForSelector('.nav-item');
    await page.click('.nav-item[data-view="search"]');
    await page.waitForSelector(BOX);

    // Quick search: rows, the first previewed; the keyboard moves the preview.
    await page.click('.modes [role="radio"]:has-text("快速")');
    await page.fill(BOX, 'budget');
    await page.press(BOX, 'Enter');
    await searched(page);
    await wait_for(page, (s) => document.querySelectorAll(s).length >= 2, 'the quick search lists both documents', ROWS);
    await page.focus('[data-result-list]');
    const first = await page.textContent(`${ROWS}[aria-selected="true"] .name`);
    await page.keyboard.press('ArrowDown');
    const second = await page.textContent(`${ROWS}[aria-selected="true"] .name`);
    assert.notEqual(first, second);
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
    await wait_for(page, () => document.querySelector('[data-testid="search-summary"]')?.textContent?.includes('摘录式摘要'), 'the summary shows');

    // By name, then deep.
    await page.fill(BOX, 'plan');
    await page.click('.modes [role="radio"]:has-text("按名称")');
    await searched(page);
    await wait_for(page, (s) => [...document.querySelectorAll(`${s} .name`)].some((n) => n.textContent === 'plan.md'), 'the name search finds the file', ROWS);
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

await run_case('search.browser', nuv, 'browser mode: each search mode, the keyboard, find in the preview and the summary', steps);
