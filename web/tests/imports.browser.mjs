// The data sources in browser mode against the stand-in's web server: no note or chat import (they need
// the desktop), the artifact dialog offers the indexed folders, a Feishu connection cannot be set up here,
// and an API source's destination is chosen among the indexed folders; the stand-in's refusals are shown.
// Usage: node web/tests/imports.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { checkBothThemes } from '../../tests/browser/axe.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_case } from './standin_service.mjs';

const page_of = '.settings-page[data-page="imports"]';

async function steps(browser, service, root) {
  const library = path.join(root, 'library');
  mkdirSync(library, { recursive: true });
  await operation(service, 'add_root', { path: library });

  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'zh-CN' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  try {
    await page.goto(service.base);
    await page.fill('#web-code', service.code);
    await page.click('button[type="submit"]');
    await wait_for(page, () => document.querySelector('.view-heading'), 'signed in');
    await page.click('button.tool[title="设置"]');
    await page.waitForSelector('.settings-dialog .settings-page');
    await page.click('.settings-nav-item[data-tab="imports"]');
    await page.waitForSelector(`${page_of} .settings-section`);

    // What needs the desktop is not offered.
    assert.equal(await page.locator(`${page_of} li[data-source]`).count(), 0, 'no note import in browser mode');
    assert.equal(await page.locator(`${page_of} button:has-text("导入聊天记录")`).count(), 0, 'no chat import in browser mode');
    assert.equal(await page.locator(`${page_of} li[data-platform]`).count(), 11);
    await checkBothThemes(page, 'the data sources page in browser mode', { include: '.settings-dialog' });

    // The artifact dialog: the stand-in refuses, the delivery folder is chosen among the indexed folders.
    await page.click(`${page_of} li[data-agent="codex"] .button`);
    await page.waitForSelector('.artifact-dialog .settings-error');
    assert.match(await page.textContent('.artifact-dialog .settings-error'), /agent_artifacts/);
    await checkBothThemes(page, 'the artifact dialog in browser mode', { include: '.artifact-dialog' });
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.artifact-dialog'), 'the artifact dialog closes');

    // Feishu: no login here, and nothing to save.
    await page.click(`${page_of} li[data-platform="feishu"] .button`);
    await page.waitForSelector('.online-dialog [data-mode="edit"]');
    await page.waitForSelector('.online-dialog .settings-warning:has-text("请在桌面端配置飞书账号授权。")');
    assert.equal(await page.locator('.online-dialog button:has-text("使用飞书账号授权")').count(), 0);
    assert.equal(await page.isDisabled('.online-dialog .editor .dialog-actions .button.primary'), true);
    await checkBothThemes(page, 'the Feishu dialog in browser mode', { include: '.online-dialog' });
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.online-dialog'), 'the Feishu dialog closes');

    // An API source: its destination among the indexed folders; a POST body that is not JSON cannot be tested.
    await page.click(`${page_of} li[data-platform="api"] .button`);
    await page.waitForSelector('.online-dialog [data-mode="edit"]');
    await page.waitForSelector(`.online-dialog .destination select option[value="${library}"]`, { state: 'attached' });
    await page.fill('.online-dialog input[placeholder="https://"]', 'https://example.com/items');
    await page.selectOption('.online-dialog .api-editor select >> nth=0', 'POST');
    await page.fill('.online-dialog .api-editor textarea', '{');
    assert.equal(await page.isDisabled('.online-dialog button:has-text("测试请求")'), true);
    await page.fill('.online-dialog .api-editor textarea', '');
    assert.equal(await page.isDisabled('.online-dialog button:has-text("测试请求")'), false);
    await page.click('.online-dialog button:has-text("测试请求")');
    await wait_for(page, () => /online_import/.test(document.querySelector('.online-dialog .api-editor .settings-error')?.textContent ?? ''), 'the sample is refused');
    await checkBothThemes(page, 'the API dialog in browser mode', { include: '.online-dialog' });
    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    await context.close();
  }
}

await run_case('imports.browser', process.argv[2], 'browser mode: the data sources without desktop parts, the stand-in refusing online imports and artifacts', steps);
