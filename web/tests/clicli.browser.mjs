// The CLI and about pages in browser mode against the stand-in's web server: the CLI page offers only the
// access switch, read and saved through the service; the clipper page, the update section and the update
// notice are desktop-only and absent, and the about page names the service's version.
// Usage: node web/tests/clicli.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import assert from 'node:assert/strict';
import { checkBothThemes } from '../../tests/browser/axe.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_case, signed_in, wait_until } from './standin_service.mjs';

async function steps(browser, service) {
  const { context, page, problems } = await signed_in(browser, service);
  assert.equal(await page.locator('.update-notice').count(), 0, 'no update notice in browser mode');

  await page.click('button.tool[title="设置"]');
  await page.waitForSelector('.settings-dialog .settings-page');
  assert.equal(await page.locator('.settings-nav-item[data-tab="clipper"]').count(), 0, 'the clipper is desktop-only');
  await page.click('.settings-nav-item[data-tab="cli"]');
  await wait_for(page, () => document.querySelector('.cli-page')?.getAttribute('data-state') === 'ready', 'the access is read');
  assert.equal(await page.locator('.cli-page [data-installation]').count(), 0, 'no installations in browser mode');
  assert.equal(await page.locator('.cli-page button:has-text("测试连接")').count(), 0, 'no connection test in browser mode');
  await checkBothThemes(page, 'the CLI page in browser mode', { include: '.settings-dialog' });
  const toggle = page.getByLabel('启用 CLI');
  const was = await toggle.isChecked();
  assert.equal(was, (await operation(service, 'get_access')).enabled);
  await toggle.click();
  await page.click('.settings-footer .button.primary');
  await wait_for(page, () => /设置已保存/.test(document.querySelector('.settings-footer-status')?.textContent ?? ''), 'the save is reported');
  await wait_until(async () => (await operation(service, 'get_access')).enabled === !was, 'the switch is saved');

  await page.click('.settings-nav-item[data-tab="about"]');
  await page.waitForSelector('.settings-page[data-page="about"] .settings-section');
  assert.equal(await page.locator('text=软件更新').count(), 0, 'no software update in browser mode');
  // The about page names the service's version without an update check.
  const info = await operation(service, 'info');
  assert.ok(info.version, JSON.stringify(info));
  await wait_for(page, () => document.querySelector('.settings-page[data-page="about"] [data-service-version]'), 'the service version shows');
  assert.match(await page.textContent('.settings-page[data-page="about"] [data-service-version]'), new RegExp(`^v${info.version.replace(/\./g, '\\.')} · `));
  await checkBothThemes(page, 'the about page in browser mode', { include: '.settings-dialog' });
  assert.deepEqual(problems, [], 'no page errors');
  await context.close();
}

await run_case('clicli.browser', process.argv[2], 'browser mode: the CLI page with its switch only, the about page with the service version and without updates', steps);
