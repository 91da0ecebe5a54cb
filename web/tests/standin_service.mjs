// The stand-in service with its web server for the browser-mode page tests: started on a data directory of
// its own, serving the built interface (or the folder `web_root` names), and operations sent to it as a
// signed-in page sends them.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { launchForPages } from '../../tests/browser/chromium.mjs';

export const dist = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'dist');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function wait_until(test, message, limit_ms = 20000) {
  const until = Date.now() + limit_ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > until) assert.fail(message);
    await sleep(50);
  }
}

const read_json = (file) => {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
};

// "service serve" on a data directory of its own; its web server's port and access code from the files it
// keeps there.
export async function start_service(nuv, root, web_root = dist) {
  const data = path.join(root, 'data');
  mkdirSync(data, { recursive: true });
  const child = spawn(nuv, ['service', 'serve'], {
    env: { ...process.env, NUV_DATA_DIR: data, XDG_DATA_HOME: path.join(root, 'xdg'), NUV_STANDIN_SCENARIO: '', NUV_STANDIN_WEB_ROOT: web_root },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (chunk) => (log += chunk));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const record = await wait_until(() => read_json(path.join(data, 'standin-web.json')), `the web server did not start:\n${log}`);
  const access = read_json(path.join(data, 'standin-web-access.json'));
  return {
    base: `http://127.0.0.1:${record.port}/`,
    code: access.code,
    log: () => log,
    async stop() {
      child.kill('SIGTERM');
      await Promise.race([exited, sleep(10000)]);
      if (child.exitCode === null) child.kill('SIGKILL');
    },
  };
}

export { start_model_server } from '../../tests/browser/model_server.mjs';

// An operation sent as a signed-in page sends it.
// The requests after whose reply the service passes folders in the background.
const PASSES = new Set(['add_root', 'add_root_with_options', 'reindex_all', 'retry_failed_indexes', 'refresh_root']);

async function post_operation(service, name, args) {
  const response = await fetch(new URL('/web/operation', service.base), {
    method: 'POST',
    headers: { Authorization: `Bearer ${service.code}`, 'X-Nuv-Tab': 'test-tab', 'Content-Type': 'application/json' },
    body: JSON.stringify(args === undefined ? { operation: name } : { operation: name, args }),
  });
  const text = await response.text();
  assert.equal(response.status, 200, `${name}: ${text}`);
  return JSON.parse(text);
}

// One operation's reply; for one that starts folder passes, once they have ended (its folder list then as
// it is after them).
export async function operation(service, name, args) {
  const reply = await post_operation(service, name, args);
  if (!PASSES.has(name)) return reply;
  for (let i = 0; i < 3000; ++i) {
    const roots = await post_operation(service, 'list_roots');
    if (!roots.some((root) => root.status === 'pending' || root.status === 'indexing')) return Array.isArray(reply) ? roots : reply;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`${name}: the folder passes did not end`);
}

// A page of its own signed in with the service's access code: its context, the page and the page errors it
// raises.
export async function signed_in(browser, service, { viewport = { width: 1200, height: 800 }, locale = 'zh-CN' } = {}) {
  const context = await browser.newContext({ viewport, locale });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  await page.goto(service.base);
  await page.waitForSelector('#web-code');
  await page.fill('#web-code', service.code);
  await page.click('button[type="submit"]');
  await page.waitForFunction(() => document.querySelector('.view-heading'), null, { timeout: 30000 });
  return { context, page, problems };
}

// Runs one case of a browser-mode script (`script` names it in its messages) against a stand-in of its own:
// `steps(browser, service, root)` with Chromium, the started service and a temporary folder, which goes
// afterwards. Prints "skipped" and succeeds where Chromium is absent.
export async function run_case(script, nuv, name, steps) {
  if (!nuv || !existsSync(nuv)) {
    console.error(`${script}: usage: node web/tests/${script}.mjs <path of the stand-in nuv>`);
    process.exit(2);
  }
  if (!existsSync(path.join(dist, 'index.html'))) {
    console.error(`${script}: web/dist is missing; run scripts/build-web first`);
    process.exit(1);
  }
  const browser = await launchForPages();
  if (!browser) {
    console.log(`${script}: skipped (no Chromium)`);
    process.exit(0);
  }
  const root = mkdtempSync(path.join(tmpdir(), `nuv-${script.replace('.', '-')}-`));
  let service = null;
  try {
    service = await start_service(nuv, root);
    await steps(browser, service, root);
    console.log(`ok   ${name}`);
    console.log('1 passed, 0 failed');
  } catch (error) {
    console.log(`FAIL ${name}\n     ${error?.stack ?? error}`);
    if (service) console.log(`---- service log\n${service.log()}`);
    console.log('0 passed, 1 failed');
    process.exitCode = 1;
  } finally {
    await browser.close();
    if (service) await service.stop();
    rmSync(root, { recursive: true, force: true });
  }
  setTimeout(() => process.exit(process.exitCode), 2000).unref();
}

// Signs `page` in and opens `file` (written with `text` into the folder "library" of `root`, which becomes an
// indexed folder) in the editor, as its stored draft is offered at the start.
export async function edit_library_file(page, service, root, name, text) {
  const library = path.join(root, 'library');
  mkdirSync(library, { recursive: true });
  const file = path.join(library, name);
  writeFileSync(file, text);
  await operation(service, 'add_root', { path: library });
  const doc = await wait_until(() => operation(service, 'read_document', { path: file }).catch(() => null), 'the file is indexed');
  await operation(service, 'put_draft', { draft: { path: doc.path, name: doc.name, body: doc.body, hash: doc.hash, is_new: false } });
  await page.goto(service.base);
  await page.fill('#web-code', service.code);
  await page.click('button[type="submit"]');
  await page.waitForSelector('.notice .button.primary');
  await page.click('.notice .button.primary');
  await page.waitForSelector('.editor-view:not([hidden]) .rich-content');
  return file;
}
