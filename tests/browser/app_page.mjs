// Drives Chromium against the main window of the real application on the headless shell, with the stand-in
// service behind it; started by the application's page tests (src/app/tests/page_test.cpp).
//   node app_page.mjs <scenario>
// The frame's own scenarios; the helpers they share with the features' scripts are in app_harness.mjs.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { runScenario } from './chromium.mjs';
import { checkDrawer } from './main_window.mjs';
import { checkBothThemes } from './axe.mjs';
import { SITE } from './site_service.mjs';
import {
  LIMIT_MS,
  WAIT_MS,
  active_view,
  asked,
  invoke,
  native,
  open,
  reopen,
  requests,
  save_settings,
  scenario,
  settled,
  setup,
  shot,
  started,
  until,
  wait_for,
} from './app_harness.mjs';

const scenarios = {
  async service(context) {
    // The service dies under the window: it shows that the desktop reconnects, then, when the new start fails
    // too, the failure with its reason and a retry; once the service runs again, nothing.
    const page = await open(context);
    await started(page);
    await page.waitForSelector('.folder-tree .root-name');
    await page.evaluate(() => {
      window.__service_states = [];
      new MutationObserver(() => {
        const state = document.querySelector('[data-service-state]')?.getAttribute('data-service-state') ?? 'running';
        if (window.__service_states.at(-1) !== state) window.__service_states.push(state);
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    const serving = { request_log: setup.requestLog };
    await native('service', 'scenario', { ...serving, exit: { serve: { code: 3, stderr: '磁盘已满\n' } } });
    const killed = await native('service', 'kill');
    await page.waitForSelector('[data-service-state="failed"]', { timeout: WAIT_MS });
    assert.deepEqual(await page.evaluate(() => window.__service_states), ['lost', 'failed']);
    const shown = await page.textContent('[data-service-state="failed"]');
    assert.match(shown, /无法连接本地 NUV 服务/);
    assert.match(shown, /NUV 服务启动后立即退出（退出码 3）/);
    await checkBothThemes(page, 'a service that does not start again');
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      await shot(page, `service-failed-${theme}-wide`);
      await page.setViewportSize({ width: 480, height: 800 });
      await shot(page, `service-failed-${theme}-narrow`);
      await page.setViewportSize({ width: 1280, height: 800 });
    }
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));

    // The retry starts it; the strip goes and the library is there again.
    await native('service', 'scenario', serving);
    await page.click('[data-service-state="failed"] button');
    await wait_for(
      page,
      () => !document.querySelector('[data-service-state]') && document.querySelector('.content')?.dataset.state === 'ready',
      'the service runs again',
    );
    const serving_pid = await native('service', 'pid');
    assert.ok(serving_pid > 0 && serving_pid !== killed, `the service ${serving_pid} after ${killed}`);
    await page.waitForSelector('.folder-tree .root-name');

    // How the reconnection shows while it lasts (a lost connection, as the bridge reports it).
    await native('emit', 'main', 'app-error', 'NUV 服务连接已断开');
    await page.waitForSelector('[data-service-state="lost"]');
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      await shot(page, `service-lost-${theme}-wide`);
    }
    await native('emit', 'main', 'data-changed', null);
    await wait_for(page, () => !document.querySelector('[data-service-state]'), 'the service answers again');
    assert.ok(page.consoleLog.every((line) => !line.startsWith('page error')), page.consoleLog.join('\n'));
  },

  async frame(context) {
    // The first run: the tutorial shows over the loaded frame; closed once, it stays closed.
    const page = await open(context, { tutorial: true });
    await started(page);
    await page.waitForSelector('.tutorial');
    assert.equal(await active_view(page), 'ask', 'the default start page');
    await page.waitForTimeout(300);
    await checkBothThemes(page, 'the tutorial');
    await page.click('.tutorial .close');
    await wait_for(page, () => !document.querySelector('.tutorial'), 'the tutorial closes');
    assert.equal(await page.evaluate(() => localStorage.getItem('nuv.onboarding.seen')), '1');
    // The start load listed the folder that the first run added.
    await page.waitForSelector('.folder-tree .root-name');
    assert.deepEqual(await page.locator('.folder-tree .root-name').allTextContents(), ['nuv-davo']);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    await checkBothThemes(page, 'the ask view');

    // The start view follows the stored settings.
    await save_settings(page, { start_page: 'search' });
    await reopen(page);
    await started(page);
    assert.equal(await active_view(page), 'search');
    assert.equal(await page.locator('.tutorial').count(), 0, 'the tutorial came back');

    // "app-error" after the start load is a notice.
    await native('emit', 'main', 'app-error', 'NUV 服务连接已断开');
    await page.waitForSelector('.notice');
    assert.match(await page.textContent('.notice'), /NUV 服务连接已断开/);

    // "data-changed" starts a reload (the stand-in holds up its list_files, which only reloads ask for);
    // three more while it runs mark it dirty, so exactly one more reload follows.
    const before = await settled('list_files');
    await native('emit', 'main', 'data-changed', null);
    await until(() => asked('list_files') > before, 'the reload starts');
    await native('emit', 'main', 'data-changed', null, 3);
    const after = await settled('list_files');
    assert.equal(after - before, 2, `one data-changed and three during its reload caused ${after - before} reloads`);
    assert.ok(page.consoleLog.every((line) => !line.startsWith('page error')), page.consoleLog.join('\n'));

    // Ctrl+K goes to search from anywhere.
    await page.click('.nav-item[data-view="files"]');
    assert.equal(await active_view(page), 'files');
    await checkBothThemes(page, 'the files view');
    await page.keyboard.press('Control+k');
    await wait_for(page, () => document.querySelector('.nav-item[aria-current="page"]')?.dataset.view === 'search', 'Ctrl+K opens search');

    // The narrow layout: the sidebar is a drawer; focus goes in and comes back; the rest is inert meanwhile.
    await page.setViewportSize({ width: 480, height: 800 });
    await wait_for(page, () => document.querySelector('.frame.narrow'), 'the layout turns narrow');
    await checkDrawer(page, WAIT_MS);
    await page.click('.header .icon-button');
    await wait_for(page, () => document.querySelector('.frame.drawer-open'), 'the drawer opens again');
    await checkBothThemes(page, 'the narrow layout with its drawer');
    await page.mouse.click(460, 400);
    await wait_for(page, () => !document.querySelector('.frame.drawer-open'), 'the backdrop closes the drawer');
    await page.setViewportSize({ width: 1280, height: 800 });
    await wait_for(page, () => !document.querySelector('.frame.narrow'), 'the layout turns wide');

    // Every frame the interface makes is of another origin (the discover view's site), never the
    // application's own, which would share the shell's bridge; the policy refuses such frames besides.
    // The site answers (routed here: the test has no network), so the view frames its page.
    await page.route(`${SITE}/**`, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>site</title>' }));
    await page.click('.nav-item[data-view="discover"]');
    await wait_for(page, () => document.querySelector('iframe.site-frame'), 'the discover view makes its frame');
    await until(() => page.frames().some((f) => f.url().startsWith(SITE)), 'the site page loads in its frame');
    const made = await page.evaluate(() =>
      [...document.querySelectorAll('iframe')].map((f) => ({ src: f.src, sandbox: f.getAttribute('sandbox') })));
    assert.ok(made.length > 0);
    for (const frame of made) {
      const own = new URL(frame.src, setup.entry).origin === setup.appOrigin;
      assert.ok(!own || (frame.sandbox !== null && !frame.sandbox.includes('allow-same-origin')), `a same-origin frame: ${frame.src}`);
    }
    for (const frame of page.frames()) {
      if (frame === page.mainFrame()) continue;
      const url = frame.url();
      assert.ok(!url.startsWith('about:') && !url.startsWith('blob:'), `a frame of the page's own origin: ${url}`);
      assert.notEqual(new URL(url).origin, setup.appOrigin, `a frame of the application's origin: ${url}`);
    }
    const refused = await page.evaluate(async () => {
      const attempt = (src) =>
        new Promise((resolve) => {
          const frame = document.createElement('iframe');
          frame.src = src;
          const settle = () => {
            // A frame the policy refused holds an error page of an opaque origin: its document is out of reach.
            let reached = false;
            try {
              const inner = frame.contentDocument;
              reached = inner !== null && inner.location.href !== 'about:blank';
            } catch {
              reached = false;
            }
            frame.remove();
            resolve(reached);
          };
          frame.addEventListener('load', () => setTimeout(settle, 100));
          setTimeout(settle, 5000);
          document.body.appendChild(frame);
        });
      const blob = URL.createObjectURL(new Blob(['<p>x</p>'], { type: 'text/html' }));
      return { page: await attempt('/index.html'), blob: await attempt(blob) };
    });
    assert.deepEqual(refused, { page: false, blob: false }, 'a same-origin frame got through the policy');
    await page.click('.nav-item[data-view="ask"]');

    // A quit without a draft quits at once: no question, and the service is stopped.
    await native('tray', 'nuv-quit');
    assert.equal(await native('exited'), 0, 'the application did not end with code 0');
    assert.equal(await page.locator('.dialog-card').count(), 0, 'a question was asked');
  },

  async draft(context) {
    const page = await open(context);
    await started(page);
    await invoke(page, 'put_draft', {
      draft: { path: '/home/notes/周报.md', name: '周报.md', body: '# 本周\n\n- 完成了起草', hash: 'abc', is_new: true },
    });
    await reopen(page);
    await started(page);
    // The stored draft is offered; restoring it opens it in the editor, unsaved.
    await page.waitForSelector('.notice');
    assert.match(await page.textContent('.notice'), /有 1 份未保存草稿/);
    await page.click('.notice .button.primary');
    await wait_for(page, () => document.querySelector('.nav-item[aria-current="page"]')?.dataset.view === 'files', 'the editor opens');
    await wait_for(page, () => [...document.querySelectorAll('.view-heading')].some((h) => !h.closest('[hidden]') && h.textContent === '周报.md'), 'the draft shows');

    // A quit asks first and brings the window forward; "取消" keeps the application running.
    await native('minimize', 'main');
    await native('tray', 'nuv-quit');
    await page.waitForSelector('.dialog-card');
    assert.match(await page.textContent('.dialog-card'), /保存文档？/);
    assert.match(await page.textContent('.dialog-card'), /「周报\.md」还有未保存内容。/);
    await checkBothThemes(page, 'the save-document question');
    assert.deepEqual(await native('window', 'main'), { visible: true, minimized: false });
    await page.click('.dialog-card .button:not(.primary):not(.danger)');
    await wait_for(page, () => !document.querySelector('.dialog-card'), 'the question closes');
    assert.equal(asked('delete_draft'), 0);
    assert.ok(Array.isArray(await invoke(page, 'list_drafts')), 'the application still answers');

    // The next quit asks again; "不保存" deletes the draft and quits.
    await native('tray', 'nuv-quit');
    await page.waitForSelector('.dialog-card');
    await page.click('.dialog-card .button.danger');
    assert.equal(await native('exited'), 0, 'the application did not end with code 0');
    assert.equal(asked('delete_draft'), 1);
  },

  async screenshots(context) {
    mkdirSync(setup.screenshots, { recursive: true });
    // The pointer rests on the empty content area, so that no hover state shows.
    const shot = async (page, name) => {
      const size = page.viewportSize();
      await page.mouse.move(size.width - 40, size.height / 2);
      await page.screenshot({ path: path.join(setup.screenshots, `${name}.png`) });
    };
    const keyboard_focus = async (page, selector) => {
      await page.focus(selector);
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
    };
    const wide = { width: 1280, height: 800 };
    const narrow = { width: 480, height: 800 };
    const page = await open(context, { tutorial: true, viewport: wide });
    await started(page);
    await page.waitForSelector('.tutorial');
    await page.waitForTimeout(400);
    await shot(page, 'main-tutorial');
    await page.click('.tutorial .close');
    await wait_for(page, () => !document.querySelector('.tutorial'), 'the tutorial closes');
    for (const theme of ['light', 'dark']) {
      await save_settings(page, { theme, language: 'zh-CN', start_page: 'ask' });
      await page.setViewportSize(wide);
      await reopen(page);
      await started(page);
      await wait_for(page, (t) => document.documentElement.dataset.theme === t, `the ${theme} theme applies`, theme);
      // Keyboard focus on a folder of the sidebar, then on a navigation item, so that its ring shows.
      await keyboard_focus(page, '.folder-tree');
      await shot(page, `main-${theme}-wide-focus`);
      await keyboard_focus(page, '.nav-item[data-view="search"]');
      await native('emit', 'main', 'app-error', '无法获取文稿目录');
      await page.waitForSelector('.notice');
      await page.waitForTimeout(300);
      await shot(page, `main-${theme}-wide`);
      await page.setViewportSize(narrow);
      await wait_for(page, () => document.querySelector('.frame.narrow'), 'the layout turns narrow');
      await page.waitForTimeout(300);
      await shot(page, `main-${theme}-narrow`);
      await page.click('.header .icon-button');
      await wait_for(page, () => document.querySelector('.frame.drawer-open'), 'the drawer opens');
      await page.waitForTimeout(400);
      await shot(page, `main-${theme}-narrow-drawer`);
      await page.keyboard.press('Escape');
    }
    await save_settings(page, { theme: 'light', language: 'en' });
    await page.setViewportSize(wide);
    await reopen(page);
    await started(page);
    await wait_for(page, () => document.documentElement.lang === 'en', 'the English interface applies');
    await page.waitForTimeout(300);
    await shot(page, 'main-en-wide');
    await native('tray', 'nuv-quit');
    assert.equal(await native('exited'), 0, 'the application did not end with code 0');
  },
};

// Standard output carries the requests to the native side: the report goes to standard error. The open
// standard input would keep the process alive, so it ends here.
await runScenario(scenarios, scenario, LIMIT_MS, console.error);
process.exit(process.exitCode ?? 0);
