// What the page scripts of the real application share (app_page.mjs for the frame, one script per feature):
// each drives Chromium against the main window of the application on the headless shell, with the stand-in
// service behind it, and is started by the application's page tests (src/app/tests/page_harness.hpp).
//   node <script>.mjs <scenario>
// The environment variable NUV_APP_PAGE holds {entry, appOrigin, requestLog, screenshots, quickEntry}: the main
// window's entry address, the application's origin, the stand-in's request log, the folder for screenshots
// and the quick-search window's entry address.
// Requests to the native side go out on standard output as "@ <JSON array>" lines and are answered, one JSON
// line each, on standard input. Everything else this script says goes to standard error.
// Exit code 0 when every check of the scenario held; the failure is printed otherwise.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { checkDialogBothThemes } from './axe.mjs';

export const setup = JSON.parse(process.env.NUV_APP_PAGE || '{}');
export const scenario = process.argv[2];
export const LIMIT_MS = 150_000;
export const WAIT_MS = 30_000;

// --- the native side ---------------------------------------------------------------------------------------
const answers = [];
readline.createInterface({ input: process.stdin }).on('line', (line) => answers.shift()?.(line));
let queue = Promise.resolve();

// One request to the native side, answered in order: ['emit', label, event, payload, times = 1], ['tray', id],
// ['tray_menu'] (the menu's labels), ['window', label], ['minimize', label], ['exited'], ['dialog', [paths]] (what the next file dialog chooses),
// ['clipboard', text] (what the system clipboard holds), ['prepared_shares'] (how many prepared shares the application holds).
export function native(...request) {
  const asked = queue.then(
    () =>
      new Promise((resolve) => {
        answers.push(resolve);
        process.stdout.write(`@ ${JSON.stringify(request)}\n`);
      }),
  );
  queue = asked.catch(() => undefined);
  return asked.then((line) => {
    const value = JSON.parse(line);
    if (value && typeof value === 'object' && 'error' in value) throw new Error(`${request[0]}: ${value.error}`);
    return value;
  });
}

// The requests the stand-in was asked so far, in order: {operation, args}.
export function logged_requests() {
  let text = '';
  try {
    text = readFileSync(setup.requestLog, 'utf8');
  } catch {
    return [];
  }
  return text
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// The arguments of each request of one operation in the stand-in's log.
export const logged = (operation) => logged_requests().filter((op) => op.operation === operation).map((op) => op.args);

// The operations the stand-in was asked for so far, in order.
export const requests = () => logged_requests().map((request) => request.operation);
export const asked = (operation) => requests().filter((o) => o === operation).length;

// --- the page ----------------------------------------------------------------------------------------------
// A page of the context that keeps its console and errors (page.consoleLog), at the given size.
async function new_page(context, viewport) {
  const page = await context.newPage();
  const log = [];
  page.on('console', (message) => log.push(`console.${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => log.push(`page error: ${error}`));
  page.consoleLog = log;
  await page.setViewportSize(viewport);
  return page;
}

export async function open(context, { viewport = { width: 1280, height: 800 }, tutorial = false } = {}) {
  const page = await new_page(context, viewport);
  if (!tutorial) {
    await page.addInitScript(() => {
      if (location.pathname.startsWith('/.nuv-shell/')) return;
      localStorage.setItem('nuv.onboarding.seen', '1');
    });
  }
  await page.goto(setup.entry);
  await page.waitForURL((url) => url.origin === setup.appOrigin && !url.pathname.startsWith('/.nuv-shell/'));
  return page;
}

// The quick-search window's page, opened in the same browser context as the main window's.
export async function open_quick(context, { viewport = { width: 916, height: 559 } } = {}) {
  const page = await new_page(context, viewport);
  await page.goto(setup.quickEntry);
  await page.waitForURL((url) => url.origin === setup.appOrigin && !url.pathname.startsWith('/.nuv-shell/'));
  return page;
}

// Loads the window's page again, as a reload in the web view does (through the entry address: the tab's seal
// is gone once the page has read it).
export async function reopen(page) {
  await page.goto(setup.entry);
  await page.waitForURL((url) => url.origin === setup.appOrigin && !url.pathname.startsWith('/.nuv-shell/'));
}

export async function wait_for(page, test, message, arg = null) {
  await page.waitForFunction(test, arg, { timeout: WAIT_MS }).catch(() => {
    throw new Error(`${message} (page log:\n${page.consoleLog.join('\n')})`);
  });
}

// Until the start load has ended (the content area then shows its view or the start failure).
export const started = (page) =>
  wait_for(page, () => document.querySelector('.content')?.getAttribute('data-state') !== 'loading', 'the start load ends');

export const active_view = (page) => page.getAttribute('.nav-item[aria-current="page"]', 'data-view');
export const invoke = (page, command, args) => page.evaluate(([c, a]) => window.__NUV__.invoke(c, a), [command, args]);

export async function until(test, message) {
  const end = Date.now() + WAIT_MS;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(message);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Until the count of `operation` in the request log has stayed the same for 4 s, well past the stand-in's
// hold-up of a reload's list_files (1.5 s): the next round of a reload would have asked by then.
export async function settled(operation) {
  let last = -1;
  let since = Date.now();
  await until(async () => {
    const now = asked(operation);
    if (now !== last) {
      last = now;
      since = Date.now();
    }
    return Date.now() - since >= 4000;
  }, `${operation} requests never settle`);
  return last;
}

// The default library folder (Documents/nuv-davo), once the first start has added it and, when `name` is
// given, indexed that file in it.
export async function library_folder(page, name = null) {
  let root = null;
  await until(async () => {
    const roots = await invoke(page, 'list_roots');
    root = roots.find((r) => /[\\/]nuv-davo$/.test(r.path))?.path ?? null;
    if (root === null) return false;
    if (name === null) return true;
    return invoke(page, 'read_document', { path: path.join(root, name) }).then(
      () => true,
      () => false,
    );
  }, 'the library folder is not indexed');
  return root;
}

// Saves the settings as the settings dialog does: the stored ones with `changes`, no new keys.
export async function save_settings(page, changes) {
  const current = await invoke(page, 'get_settings');
  await invoke(page, 'save_settings', {
    settings: { ...current, ...changes },
    answerKey: '',
    qipKey: '',
    mcpCredentials: {},
    mineruKey: '',
  });
}

// A folder `name` of the test's own beside its request log, holding `files` (relative name → content).
export function write_folder(name, files) {
  const folder = path.join(path.dirname(setup.requestLog), name);
  for (const [file, content] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(folder, file)), { recursive: true });
    writeFileSync(path.join(folder, file), content);
  }
  return folder;
}

// Waits until the service's folder passes (which run in the background after "add_root") have ended.
export async function wait_for_passes(page) {
  for (let i = 0; i < 3000; ++i) {
    const roots = await invoke(page, 'list_roots', {});
    if (!roots.some((root) => root.status === 'pending' || root.status === 'indexing')) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error('the folder passes did not end');
}

// Adds `folder` to the library and waits until the folder tree shows it (the add-folder dialog reloads the
// library after its adds, as "data-changed" does).
export async function add_library_folder(page, folder) {
  await invoke(page, 'add_root', { path: folder });
  await wait_for_passes(page);
  await native('emit', 'main', 'data-changed', null);
  await wait_for(
    page,
    (name) => [...document.querySelectorAll('.folder-tree .root-name')].some((n) => n.textContent === name),
    'the folder shows in the tree',
    path.basename(folder),
  );
  return folder;
}

// axe over a dialog in both themes, each measured once the theme's colours have settled.
export const check_dialog = checkDialogBothThemes;


// --- fixtures ----------------------------------------------------------------------------------------------
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

// CRC-32 (as PNG and ZIP use it) of bytes.
export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A screenshot of the page into the screenshots folder, the pointer moved out of the way first.
export async function shot(page, name) {
  mkdirSync(setup.screenshots, { recursive: true });
  const size = page.viewportSize();
  if (size) await page.mouse.move(size.width - 10, 10);
  // Past the colour transitions of a theme switch.
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(setup.screenshots, `${name}.png`) });
}

export const screenshot = shot;

// Until the library lists the sample documents as indexed.
export async function indexed(page, least = 2) {
  await until(async () => {
    const files = await invoke(page, 'list_files', {});
    return Array.isArray(files) && files.length >= least;
  }, 'the sample documents are never indexed');
}

// Checks a table of the texts a page must show: each row is [selector, text], the text a string that the
// element's text (or, for a control, its accessible label or title) must contain, or a pattern it must match.
// Waits for each row in turn; the failure names the row and what the element held.
export async function expect_texts(page, rows, timeout = WAIT_MS) {
  for (const [selector, text] of rows) {
    const wanted = text instanceof RegExp ? { source: text.source, flags: text.flags } : { text };
    const found = await page
      .waitForFunction(
        ([selector, wanted]) => {
          const shown = [...document.querySelectorAll(selector)].flatMap((el) => [el.textContent ?? '', el.getAttribute('aria-label') ?? '', el.getAttribute('title') ?? '']);
          return shown.some((s) => ('text' in wanted ? s.includes(wanted.text) : new RegExp(wanted.source, wanted.flags).test(s.trim())));
        },
        [selector, wanted],
        { timeout },
      )
      .then(() => true, () => false);
    if (!found) {
      const held = await page.evaluate((selector) => [...document.querySelectorAll(selector)].map((el) => el.textContent?.trim()).join(' | '), selector);
      throw new Error(`${selector} does not show ${text}; it holds: ${held.slice(0, 400) || '(nothing)'}`);
    }
  }
}
