// The built interface in Chromium against the stand-in service's real web server (browser mode): login with a
// wrong and then the right access code, the start load, a service event reaching the page, and sign-out.
// Usage: node web/tests/webserver.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_browser_test, sleep, wait_until } from './standin_web.mjs';

const nuv = process.argv[2];

async function steps(browser, service, root) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'en-US' });
  const page = await context.newPage();
  const operations = [];
  let streams = 0;
  let sessions = 0;
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname === '/web/operation') operations.push(JSON.parse(request.postData() ?? '{}').operation);
    if (url.pathname === '/web/events') streams += 1;
    if (url.pathname === '/web/session') sessions += 1;
  });
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  try {
    await page.goto(service.base);
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-nuv-web')), true, 'the page is marked for browser mode');

    // No stored code: the form, with no error after the automatic attempt.
    await page.waitForSelector('#web-code');
    assert.equal(await page.locator('[role="alert"]').count(), 0);
    await page.fill('#web-code', 'not-the-code');
    await page.click('button[type="submit"]');
    await page.waitForSelector('[role="alert"]');
    assert.equal(await page.textContent('[role="alert"]'), 'Incorrect access code');
    assert.equal(await page.evaluate(() => localStorage.getItem('nuv.web.code')), null);

    // The right code, typed with spaces around it: the main window and its start load.
    await page.fill('#web-code', `  ${service.code} `);
    await page.click('button[type="submit"]');
    await page.waitForSelector('.nav-item');
    await wait_for(page, () => document.querySelector('.view-heading'), 'the start load ends');
    assert.equal(await page.locator('.failure').count(), 0, 'no start failure');
    assert.equal(await page.getAttribute('.nav-item[aria-current="page"]', 'data-view'), 'files');
    assert.equal(await page.evaluate(() => localStorage.getItem('nuv.web.code')), service.code);
    for (const name of ['get_settings', 'list_roots', 'get_index_status', 'list_files', 'removed_directories', 'list_conversations', 'web_library']) {
      await wait_until(() => operations.includes(name), `the start load asks for ${name}`);
    }
    assert.equal(await page.locator('.notice').count(), 0, 'no failure notice after the start load');

    // A change made by someone else: the service's "data-changed" reaches the page, which loads the library again.
    await wait_until(() => streams > 0, 'the page opens the event stream');
    await sleep(300);
    const before = operations.filter((o) => o === 'list_roots').length;
    const library = path.join(root, 'library');
    mkdirSync(library, { recursive: true });
    writeFileSync(path.join(library, 'note.md'), '# Note\n\nalpha\n');
    await operation(service, 'add_root', { path: library });
    await wait_until(() => operations.filter((o) => o === 'list_roots').length > before, 'a data-changed event reloads the library');

    // Sign-out: back to the form, the stored code forgotten.
    // The stand-in's settings keep the default language (zh-CN) once the main window has loaded them.
    await page.click('button[aria-label="退出"], button[aria-label="Sign out"]');
    await page.waitForSelector('#web-code');
    assert.equal(await page.evaluate(() => localStorage.getItem('nuv.web.code')), null);

    // Signed in again, the code is changed elsewhere: the service ends the page's event stream, the page's
    // reconnection is refused, and the page is sent back to the login.
    const streams_before = streams;
    await page.fill('#web-code', service.code);
    await page.click('button[type="submit"]');
    await wait_for(page, () => document.querySelector('.view-heading'), 'signed in again');
    await wait_until(() => streams > streams_before, 'the new session opens its own event stream');
    await sleep(300);
    const rotated = await operation(service, 'api', { action: { action: 'web_rotate_code' } });
    assert.notEqual(rotated.code, service.code);
    await page.waitForSelector('#web-code', { timeout: 20000 });
    await page.waitForSelector('[role="alert"]');
    assert.match(await page.textContent('[role="alert"]'), /请重新输入网页访问码。|Please enter the web access code again\./);
    assert.equal(await page.evaluate(() => localStorage.getItem('nuv.web.code')), null);

    // The service stops: a request then reads as the translated "无法连接网页服务", never the browser's own
    // text, and the page keeps asking for its session in the background.
    await page.fill('#web-code', rotated.code);
    await page.click('button[type="submit"]');
    await wait_for(page, () => document.querySelector('.view-heading'), 'signed in with the new code');
    await service.stop();
    const sessions_before = sessions;
    await page.click('button[aria-label="切换明暗主题"], button[aria-label="Toggle light and dark theme"]');
    await page.waitForSelector('.notice');
    const notice = await page.textContent('.notice');
    assert.match(notice, /无法连接网页服务|Cannot reach the web service/);
    assert.doesNotMatch(notice, /Failed to fetch/);
    await wait_until(() => sessions > sessions_before, 'the page asks for its session again');
    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    await context.close();
  }
}

await run_browser_test('webserver.browser', 'browser mode against the stand-in web server: wrong and right code, start load, events, sign-out', nuv, steps);
