// The built interface (web/dist) in Chromium: the main window's frame on the shell's page script with a
// double of its transport (desktop mode), and the access-code login against a small double of the local service's web server
// (browser mode). Run by scripts/test after the build; skipped when Chromium is absent.
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { launchForPages, runCases } from '../../tests/browser/chromium.mjs';
import { checkDrawer, waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { checkBothThemes } from '../../tests/browser/axe.mjs';

const repo = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = path.join(repo, 'web', 'dist');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

// Serves dist; with `web` set, marks the page for browser mode and answers the /web/ endpoints.
function serve(web) {
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://x');
    if (web && url.pathname.startsWith('/web/')) return web(request, response, url);
    let file = path.join(dist, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
    if (!existsSync(file) || url.pathname === '/') file = path.join(dist, 'index.html');
    let body = readFileSync(file);
    if (web && file.endsWith('index.html')) body = Buffer.from(String(body).replace('<html lang="zh-CN">', '<html lang="zh-CN" data-nuv-web>'));
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The shell's own page script (platform/shell/page/shell.js) over a double of its transport: invocations
// are answered from a table (functions, promises or values) and recorded, and the test raises events, so the
// page talks to the bridge exactly as it does in the desktop.
const shell_script = readFileSync(path.join(repo, 'platform/shell/page/shell.js'), 'utf8');

function shell_double(answers) {
  return `(() => {
    const answers = ${answers};
    let deliver = () => undefined;
    window.__calls = [];
    window.__emit = (event, payload) => deliver(JSON.stringify({ t: 'event', event, payload }));
    const transport = {
      send(text) {
        const call = JSON.parse(text);
        window.__calls.push(call.cmd);
        const answer = answers[call.cmd];
        Promise.resolve()
          .then(() => (typeof answer === 'function' ? answer(JSON.parse(call.args)) : answer === undefined ? null : answer))
          .then(
            (value) => deliver(JSON.stringify({ t: 'answer', id: call.id, ok: true, value })),
            (error) => deliver(JSON.stringify({ t: 'answer', id: call.id, ok: false, error: String(error) })),
          );
      },
      start(receive) { deliver = receive; },
      schemeUrl: (scheme, p) => 'http://' + scheme + '.localhost/' + p,
    };
    (${shell_script.trim()})(transport);
  })();`;
}

const LIBRARY = `
  list_roots: [], get_index_status: { paused: false, tasks: [], failed_files: 0 }, list_files: [],
  list_removed_directories: [], list_notes: [], list_conversations: [], list_drafts: [], list_entries: [],`;

const settings = (extra = '') => `{ theme: 'light', language: 'zh-CN', start_page: 'ask', editor_size: 16, answer: { model: 'm' } ${extra} }`;
// The whole default record as the native writer makes it (the generated samples), for the settings dialog,
// which edits every section of it.
const samples = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src', 'lib', 'commands', 'samples.ts'), 'utf8');
const full_settings = () => samples.slice(samples.indexOf('export const settings = ') + 'export const settings = '.length, samples.indexOf('} satisfies Settings;') + 1);

const count = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c === n).length, name);

async function desktop_page(browser, base, answers, options = {}) {
  const context = await browser.newContext({ viewport: options.viewport ?? { width: 1200, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript((storage) => {
    if (!storage['nuv.onboarding.seen']) localStorage.setItem('nuv.onboarding.seen', '1');
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  }, options.storage ?? {});
  await page.addInitScript(shell_double(answers));
  await page.goto(base);
  return { context, page };
}

const active_view = (page) => page.getAttribute('.nav-item[aria-current="page"]', 'data-view');

const cases = {
  async 'start view follows the settings and the discover choice'(browser, base) {
    let { context, page } = await desktop_page(browser, base, `{ get_settings: ${settings(", start_page: 'search'")}, ${LIBRARY} }`);
    await page.waitForSelector('.nav-item[aria-current="page"]');
    await wait_for(page, () => !document.querySelector('.content [role="status"]'), 'the start load ends');
    assert.equal(await active_view(page), 'search');
    assert.ok(await page.evaluate(() => window.__calls.includes('list_sites')), 'the desktop loads the site records');
    await context.close();
    ({ context, page } = await desktop_page(browser, base, `{ get_settings: ${settings(", start_page: 'search'")}, ${LIBRARY} }`, {
      storage: { 'nuv.discover.start': '1' },
    }));
    await wait_for(page, () => document.querySelector('.nav-item[aria-current="page"]')?.dataset.view === 'discover', 'opens on discover');
    await context.close();
  },

  async 'an app-error during the start load leaves nothing; afterwards it is a notice'(browser, base) {
    const { context, page } = await desktop_page(browser, base, `{
      get_settings: () => new Promise((resolve) => { window.__release = () => resolve(${settings()}); }), ${LIBRARY} }`);
    await wait_for(page, () => typeof window.__release === 'function' && window.__calls.includes('get_settings'), 'the start load asks for the settings');
    await page.evaluate(() => window.__emit('app-error', 'NUV 服务连接已断开'));
    await page.evaluate(() => window.__release());
    await wait_for(page, () => document.querySelector('.content[data-state="ready"]'), 'the view shows');
    assert.equal(await page.locator('.failure').count(), 0);
    assert.equal(await page.locator('.notice').count(), 0);
    await page.evaluate(() => window.__emit('app-error', 'NUV 服务连接已断开'));
    await page.waitForSelector('.notice');
    assert.match(await page.textContent('.notice'), /NUV 服务连接已断开/);
    await context.close();
  },

  async 'three data-changed events during one reload cause exactly one more'(browser, base) {
    const { context, page } = await desktop_page(browser, base, `{ get_settings: ${settings()}, ${LIBRARY}
      list_roots: () => window.__hold ? new Promise((resolve) => { window.__held = () => resolve([]); }) : [] }`);
    await wait_for(page, () => document.querySelector('.content[data-state="ready"]'), 'the view shows');
    const before = await count(page, 'list_roots');
    await page.evaluate(() => { window.__hold = true; window.__emit('data-changed', null); });
    await wait_for(page, () => typeof window.__held === 'function', 'a reload runs');
    await page.evaluate(() => { window.__hold = false; for (let i = 0; i < 3; i += 1) window.__emit('data-changed', null); window.__held(); });
    await wait_for(page, (n) => window.__calls.filter((c) => c === 'list_roots').length >= n, 'one more reload runs', before + 2);
    await page.waitForTimeout(300);
    assert.equal((await count(page, 'list_roots')) - before, 2);
    await context.close();
  },

  async 'a quit request without a draft quits at once; Ctrl+K opens search'(browser, base) {
    const { context, page } = await desktop_page(browser, base, `{ get_settings: ${settings()}, ${LIBRARY} }`);
    await wait_for(page, () => document.querySelector('.content[data-state="ready"]'), 'the view shows');
    assert.equal(await active_view(page), 'ask');
    await page.keyboard.press('Control+k');
    await wait_for(page, () => document.querySelector('.nav-item[aria-current="page"]')?.dataset.view === 'search', 'Ctrl+K opens search');
    // The view is mounted once its module has loaded; its search field then takes the focus, so typing goes there.
    await wait_for(page, () => document.activeElement?.matches('[data-focus="search"]'), 'the search field has the focus');
    await page.keyboard.press('Control+n');
    await wait_for(page, () => document.activeElement?.matches('[data-focus="question"]'), 'the question box has the focus');
    await page.evaluate(() => window.__emit('quit-requested', null));
    await wait_for(page, () => window.__calls.includes('quit_application'), 'quits');
    assert.equal(await count(page, 'reveal_main_window'), 0);
    await context.close();
  },

  async 'the start failure panel retries the start load'(browser, base) {
    const { context, page } = await desktop_page(browser, base, `{
      get_settings: () => window.__ok ? ${settings()} : Promise.reject('NUV 服务连接失败：拒绝连接'), ${LIBRARY} }`);
    await page.waitForSelector('.failure');
    assert.match(await page.textContent('.failure'), /无法连接本地 NUV 服务/);
    assert.match(await page.textContent('.failure'), /NUV 服务连接失败：拒绝连接/);
    await page.evaluate(() => { window.__ok = true; });
    await page.click('.failure button');
    await wait_for(page, () => document.querySelector('.content[data-state="ready"]'), 'the retry loads');
    await context.close();
  },

  async 'every view and dialog of the frame passes the accessibility checks, light and dark'(browser, base) {
    const roots = `[{ path: '/home/me/Documents/nuv-davo', name: 'nuv-davo', status: 'ready', count: 3, error: null },
      { path: '/home/me/论文', name: '论文', status: 'error', count: 0, error: '无法读取文件夹' }]`;
    const draft = `{ path: '/home/me/notes/周报.md', name: '周报.md', body: '# 本周', hash: 'abc', is_new: true }`;
    let { context, page } = await desktop_page(browser, base, `{ get_settings: ${full_settings()}, ${LIBRARY} list_roots: ${roots}, list_drafts: [${draft}] }`);
    await wait_for(page, () => document.querySelector('.content[data-state="ready"]'), 'the view shows');
    await page.waitForSelector('.notice');
    await checkBothThemes(page, 'the ask view with a notice');
    for (const view of ['search', 'files']) {
      await page.click(`.nav-item[data-view="${view}"]`);
      await checkBothThemes(page, `the ${view} view`);
    }
    await page.click('.tool');
    await page.waitForSelector('.settings-dialog .settings-section');
    await checkBothThemes(page, 'the settings dialog');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.settings-dialog'), 'the settings dialog closes');
    // The stored draft, restored, then a quit request: the save-document question.
    await page.click('.notice .button.primary');
    await page.evaluate(() => window.__emit('quit-requested', null));
    await page.waitForSelector('.dialog-card');
    await checkBothThemes(page, 'the save-document question');
    await page.click('.dialog-card .button:not(.primary):not(.danger)');
    await page.setViewportSize({ width: 480, height: 800 });
    await wait_for(page, () => document.querySelector('.frame.narrow'), 'the layout turns narrow');
    await page.click('.header .icon-button');
    await wait_for(page, () => document.querySelector('.frame.drawer-open'), 'the drawer opens');
    await checkBothThemes(page, 'the narrow layout with its drawer');
    await context.close();
    ({ context, page } = await desktop_page(browser, base, `{ get_settings: ${settings()}, ${LIBRARY} }`, { storage: { 'nuv.onboarding.seen': '0' } }));
    await page.waitForSelector('.tutorial');
    await page.waitForTimeout(300);
    await checkBothThemes(page, 'the tutorial');
    await context.close();
  },

  async 'the narrow layout opens and closes its drawer'(browser, base) {
    const { context, page } = await desktop_page(browser, base, `{ get_settings: ${settings()}, ${LIBRARY} }`, {
      viewport: { width: 480, height: 800 },
    });
    await wait_for(page, () => document.querySelector('.content[data-state="ready"]'), 'the view shows');
    await checkDrawer(page);
    await context.close();
  },

  async 'a dialog makes the page behind it inert and gives the focus back where it was'(browser, base) {
    const { context, page } = await desktop_page(browser, base, `{ get_settings: ${full_settings()}, ${LIBRARY} }`);
    await wait_for(page, () => document.querySelector('.content[data-state="ready"]'), 'the view shows');
    // The page's controls that a screen reader or the Tab key can reach outside any dialog.
    const background = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('button, a[href], input, textarea, select, [tabindex]')].filter(
          (element) => !element.closest('[inert], .dialog-card, [role="dialog"], [role="alertdialog"]') && element.checkVisibility(),
        ).length,
      );
    assert.ok((await background()) > 10, 'the frame has its controls');
    await page.focus('.tools .tool');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.settings-dialog .settings-section');
    assert.equal(await page.evaluate(() => document.querySelector('.frame').inert), true, 'the frame is inert behind the dialog');
    assert.equal(await background(), 0, 'no control of the page behind the dialog is reachable');
    // Chromium's own accessibility tree: the dialog's controls in it, the frame's left out.
    const cdp = await context.newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const named = nodes.filter((node) => !node.ignored).map((node) => node.name?.value);
    assert.ok(named.includes('通用'), 'the dialog is in the accessibility tree');
    for (const name of ['切换明暗主题', '收起侧边栏', '添加照片', '发送问题']) assert.ok(!named.includes(name), `${name} is out of the accessibility tree`);
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.settings-dialog'), 'the dialog closes');
    await wait_for(page, () => document.activeElement?.matches('.tools .tool'), 'the focus is back on the settings button');
    assert.equal(await page.evaluate(() => document.querySelector('.frame').inert), false);
    await context.close();
  },

  async 'the navigation highlight follows a language change; drags select only text fields'(browser, base) {
    const { context, page } = await desktop_page(browser, base, `{ get_settings: () => window.__settings, ${LIBRARY} }`);
    await page.evaluate(() => (window.__settings = { theme: 'light', language: 'zh-CN', start_page: 'search', editor_size: 16, answer: { model: 'm' } }));
    await wait_for(page, () => document.querySelector('.content[data-state="ready"]'), 'the view shows');
    const placed = () =>
      page.evaluate(() => {
        const item = document.querySelector('.nav-item[aria-current="page"]');
        const bar = document.querySelector('.nav-indicator');
        return { item: [item.offsetLeft, item.offsetWidth], bar: [parseFloat(bar.style.width), new DOMMatrix(getComputedStyle(bar).transform).m41] };
      });
    const before = await placed();
    assert.deepEqual(before.bar, [before.item[1], before.item[0]]);
    await page.evaluate(() => {
      window.__settings = { ...window.__settings, language: 'es' };
      window.__emit('settings-changed', null);
    });
    await wait_for(page, () => document.documentElement.lang === 'es', 'the language changes');
    await wait_for(page, () => {
      const item = document.querySelector('.nav-item[aria-current="page"]');
      const bar = document.querySelector('.nav-indicator');
      return Math.abs(parseFloat(bar.style.width) - item.offsetWidth) < 0.5;
    }, 'the highlight takes the width of the translated item');
    const after = await placed();
    assert.notDeepEqual(after.item, before.item, 'the labels did not change the item');
    assert.deepEqual(after.bar, [after.item[1], after.item[0]]);
    const selection = await page.evaluate(() => {
      const input = document.createElement('input');
      document.body.appendChild(input);
      const value = { body: getComputedStyle(document.body).userSelect, input: getComputedStyle(input).userSelect };
      input.remove();
      return value;
    });
    assert.deepEqual(selection, { body: 'none', input: 'text' });
    await context.close();
  },

  async "the tutorial's last page names the shortcut and keeps the focus on its main button"(browser, base) {
    const { context, page } = await desktop_page(
      browser,
      base,
      `{ get_settings: ${settings()}, ${LIBRARY}
        get_quick_search: { preferences: { enabled: true, shortcut: 'CommandOrControl+Shift+Space' }, error: null } }`,
      { storage: { 'nuv.onboarding.seen': '0' } },
    );
    await page.waitForSelector('.tutorial');
    for (let i = 0; i < 3; i++) {
      await wait_for(page, () => document.activeElement?.classList.contains('primary'), 'the focus is on the main button');
      await page.keyboard.press('Enter');
    }
    await wait_for(page, () => document.activeElement?.textContent?.trim() === '开始使用', 'the focus stays on the main button');
    assert.match(await page.textContent('.tutorial'), /Ctrl\+Shift\+Space/);
    await context.close();
  },
};

// Browser mode: the access code "right", an event stream that sends one "data-changed", and sign-out.
function web_double() {
  const state = { operations: [], streams: [] };
  const handler = (request, response, url) => {
    const auth = request.headers.authorization ?? '';
    const signed = auth === 'Bearer right';
    if (url.pathname === '/web/session') {
      response.writeHead(signed ? 200 : 401, { 'Content-Type': 'application/json' });
      return response.end(signed ? '{"access_code_required":true}' : '{"error":{"message":"访问码不正确"}}');
    }
    if (!signed || !request.headers['x-nuv-tab']) {
      response.writeHead(401);
      return response.end();
    }
    if (url.pathname === '/web/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream' });
      response.write(': hello\n\n');
      state.streams.push(response);
      return undefined;
    }
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      const { operation } = JSON.parse(body);
      state.operations.push(operation);
      const answers = {
        get_settings: { theme: 'dark', language: 'en', start_page: 'ask', editor_size: 16 },
        list_roots: [], get_index_status: { paused: false, tasks: [] }, list_files: [], removed_directories: [],
        list_notes: [], list_conversations: [], list_drafts: [], web_library: '/srv/library',
      };
      if (!(operation in answers)) {
        response.writeHead(404, { 'Content-Type': 'application/json' });
        return response.end(JSON.stringify({ error: { message: `未知操作：${operation}` } }));
      }
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(answers[operation]));
    });
    return undefined;
  };
  return { state, handler };
}

async function browser_mode_case(browser) {
  const web = web_double();
  const server = await serve(web.handler);
  const base = `http://127.0.0.1:${server.address().port}/`;
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'en-US' });
  try {
    await browser_mode_steps(context, base, web);
  } finally {
    for (const stream of web.state.streams) stream.end();
    await context.close();
    server.closeAllConnections();
    server.close();
  }
}

async function browser_mode_steps(context, base, web) {
  const page = await context.newPage();
  await page.goto(base);
  await page.waitForSelector('#web-code');
  assert.equal(await page.locator('[role="alert"]').count(), 0, 'no error after the automatic attempt');
  await checkBothThemes(page, 'the access-code login');
  assert.equal(await page.isDisabled('button[type="submit"]'), true);
  await page.fill('#web-code', '   ');
  assert.equal(await page.isDisabled('button[type="submit"]'), true);
  await page.fill('#web-code', ' wrong ');
  await page.click('button[type="submit"]');
  await page.waitForSelector('[role="alert"]');
  assert.equal(await page.textContent('[role="alert"]'), 'Incorrect access code');
  await page.fill('#web-code', '  right ');
  await page.click('button[type="submit"]');
  await page.waitForSelector('.nav-item');
  await wait_for(page, () => document.documentElement.lang === 'en', 'the settings language applies');
  await wait_for(page, () => document.querySelector('.content[data-state="ready"]'), 'the start load ends');
  assert.equal(await page.getAttribute('.nav-item[aria-current="page"]', 'data-view'), 'files');
  assert.equal(await page.locator('.nav-item[data-view="discover"]').count(), 0);
  await checkBothThemes(page, 'the browser-mode frame');
  assert.equal(await page.evaluate(() => localStorage.getItem('nuv.web.code')), 'right');
  assert.ok(!web.state.operations.includes('list_sites'), 'site records are a desktop matter');
  const before = web.state.operations.filter((o) => o === 'list_roots').length;
  for (let i = 0; i < 400 && web.state.streams.length === 0; i += 1) await page.waitForTimeout(50);
  web.state.streams[0].write('data: {"event":"data-changed","payload":null}\n\n');
  for (let i = 0; i < 400 && web.state.operations.filter((o) => o === 'list_roots').length === before; i += 1) await page.waitForTimeout(50);
  assert.equal(web.state.operations.filter((o) => o === 'list_roots').length, before + 1);
  await page.click('button[aria-label="Sign out"]');
  await page.waitForSelector('#web-code');
  assert.equal(await page.evaluate(() => localStorage.getItem('nuv.web.code')), null);
}

if (!existsSync(path.join(dist, 'index.html'))) {
  console.error('frame.browser: web/dist is missing; run scripts/build-web first');
  process.exit(1);
}
const browser = await launchForPages();
if (!browser) {
  console.log('frame.browser: skipped (no Chromium)');
  process.exit(0);
}
const server = await serve(null);
const base = `http://127.0.0.1:${server.address().port}/`;
const all = { ...cases, 'browser mode: login with a wrong and a right code, events, sign-out': () => browser_mode_case(browser) };
const failed = await runCases(all, browser, base);
await browser.close();
server.closeAllConnections();
server.close();
process.exitCode = failed ? 1 : 0;
// Nothing should keep the process alive now; if something does, end anyway once the output is written.
setTimeout(() => process.exit(process.exitCode), 2000).unref();
