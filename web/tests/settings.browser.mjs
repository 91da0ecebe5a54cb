// The settings dialog in browser mode against the stand-in's web server: desktop-only parts absent, the
// language saved for the whole window, and the web access code rotated from the dialog, which signs out
// another browser page while this one keeps working.
// Usage: node web/tests/settings.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import assert from 'node:assert/strict';
import { checkBothThemes } from '../../tests/browser/axe.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { run_case, signed_in, wait_until } from './standin_service.mjs';

async function steps(browser, service) {
  const a = await signed_in(browser, service);
  const b = await signed_in(browser, service);
  try {
    const page = a.page;
    await page.click('button.tool[title="设置"]');
    await page.waitForSelector('.settings-dialog .settings-page');
    // No shortcut buttons to data-source tabs, and the desktop's pieces are absent.
    await page.click('.settings-nav-item[data-tab="privacy"]');
    await page.waitForSelector('[data-data-directory]');
    assert.equal(await page.locator('text=配置备份').count(), 0, 'no backup panel in browser mode');
    assert.equal(await page.locator('text=移除所有文件夹').count(), 0);
    assert.equal(await page.locator('text=更改位置').count(), 0);
    assert.equal(await page.locator('button:has-text("清除所有数据")').count(), 1, 'clearing all data is offered in browser mode too');
    await wait_until(async () => ((await page.textContent('[data-data-directory]')) ?? '').trim() !== '', 'the data directory is shown');
    await checkBothThemes(page, 'the privacy page in browser mode', { include: '.settings-dialog' });
    // Converted documents cannot go to a folder of one's own: the folder is chosen in the desktop's dialog.
    await page.click('.settings-nav-item[data-tab="files"]');
    const storage = page.getByLabel('转换结果存放位置');
    await storage.waitFor();
    assert.deepEqual(await storage.locator('option').allTextContents(), ['应用数据目录', '资料文件夹内']);
    await storage.selectOption((await storage.inputValue()) === 'library' ? 'app_data' : 'library');
    await page.waitForSelector('[data-storage-note]:has-text("保存后迁移已有转换结果，无需重新识别。")');

    // The language, saved once, switches the whole window.
    await page.click('.settings-nav-item[data-tab="general"]');
    await page.getByLabel('界面语言').selectOption('ja');
    await page.click('.settings-footer .button.primary');
    await wait_for(page, () => document.documentElement.lang === 'ja', 'the window turns Japanese');
    assert.equal((await page.textContent('.nav-item[data-view="files"]')).trim(), 'ファイル');

    // The access code: required, then rotated from the dialog.
    await page.click('.settings-nav-item[data-tab="api"]');
    const code_switch = page.getByRole('switch', { name: 'Web アクセスコード' }).or(page.getByRole('switch', { name: '网页访问码' }));
    await wait_for(page, () => [...document.querySelectorAll('[role="switch"]')].some((s) => !s.disabled), 'the status arrives');
    await checkBothThemes(page, 'the web and API page in browser mode', { include: '.settings-dialog' });
    if (!(await code_switch.first().isChecked())) await code_switch.first().check();
    await page.locator('.settings-page button:has-text("アクセスコードを変更")').first().click();
    await page.getByRole('alertdialog').locator('button.primary').click();
    await page.waitForSelector('[data-api-notice]');
    // The other page is sent back to the login; this one keeps its session with the new code.
    await b.page.waitForSelector('#web-code', { timeout: 20000 });
    await page.click('.settings-footer .button:not(.primary)');
    await page.click('.nav-item[data-view="ask"]');
    await page.waitForTimeout(500);
    assert.equal(await page.locator('#web-code').count(), 0, 'the rotating page stays signed in');
    assert.notEqual(await page.evaluate(() => localStorage.getItem('nuv.web.code')), service.code);
    assert.deepEqual([...a.problems, ...b.problems], [], 'no page errors');
  } finally {
    await a.context.close();
    await b.context.close();
  }
}

await run_case('settings.browser', process.argv[2], 'browser mode: the settings dialog without desktop parts, the language, the access code rotated', steps);
