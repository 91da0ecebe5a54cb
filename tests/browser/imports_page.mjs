// The data sources (the settings page "imports") in Chromium against the real application with the
// stand-in; started by src/app/tests/imports_page_test.cpp.
//   node imports_page.mjs <scenario>
import assert from 'node:assert/strict';
import path from 'node:path';
import { runScenario } from './chromium.mjs';
import { clippedRings } from './axe.mjs';
import { LIMIT_MS, asked, check_dialog, crc32, invoke, logged_requests, native, open, reopen, save_settings, scenario, screenshot, setup, started, until, wait_for } from './app_harness.mjs';
import { assert_frame_apart, what_frame_reaches } from './sandbox_probe.mjs';

const settings = '.settings-dialog';
const page_of = '.settings-page[data-page="imports"]';

// --- a small ZIP writer (stored entries), for the exports the scenarios import -------------------------------
function zip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, content] of Object.entries(files)) {
    const data = Buffer.from(content);
    const file_name = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(file_name.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(file_name.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, file_name, data);
    centrals.push(central, file_name);
    offset += local.length + file_name.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

const ID = '0123456789abcdef0123456789abcdef';
const NOTION = zip({
  [`Harbour walk ${ID}.html`]: `<html><head><title>Harbour walk</title></head><body><article><header><h1 class="page-title">Harbour walk</h1></header>
    <div class="page-body"><p>The lighthouse keeper logs ferries at dawn.</p><p><a href="Harbour%20walk%20${ID}/Tide%20tables%20${ID}.html">Tide tables</a></p></div></article></body></html>`,
  [`Harbour walk ${ID}/Tide tables ${ID}.html`]: `<html><head><title>Tide tables</title></head><body><div class="page-body"><p>Spring tides peak twice monthly.</p></div></body></html>`,
});
const ENEX = `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export3.dtd">
<en-export><note><title>Orchard ledger</title>
<content><![CDATA[<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd"><en-note><div>Quince harvest counted in crates.</div><div><en-todo checked="false"/>Mend the fence</div></en-note>]]></content>
<created>20240131T083000Z</created><tag>farm</tag></note></en-export>`;

// --- the page ----------------------------------------------------------------------------------------------

async function open_imports(page) {
  await page.click('button.shortcut >> nth=0');
  await wait_for(page, (p) => document.querySelector(`${p} .settings-section`), 'the data sources page shows', page_of);
}

async function open_note_import(page, name) {
  await page.click(`${page_of} li[data-source="${name}"] .button`);
  await wait_for(page, () => document.querySelector('.note-import-dialog [data-phase="ready"]'), 'the note import is prepared');
}

async function finish_import(page) {
  await page.click('.note-import-dialog .dialog-actions .button.primary');
  await wait_for(page, () => document.querySelector('.note-import-dialog [data-phase="done"], .note-import-dialog [data-phase="failed"]'), 'the import ends');
  const phase = await page.getAttribute('.note-import-dialog .note-import', 'data-phase');
  if (phase !== 'done') throw new Error(`the import failed: ${await page.textContent('.note-import-dialog .import-error')}`);
}

// The indexed files below `folder`, once the service has indexed them.
async function indexed_below(page, folder, count) {
  let found = [];
  await until(async () => {
    const files = await invoke(page, 'list_files');
    found = files.filter((file) => file.path.startsWith(folder));
    return found.length >= count;
  }, `the imported notes are indexed under ${folder}`);
  return found;
}

// The session's converter frame: hidden, sandboxed to scripts alone, on an origin of its own, and its script
// reaching nothing of the page (no bridge, no parent document, no storage, no fetch).
async function check_converter_frame(page) {
  await wait_for(page, () => document.querySelectorAll('.note-import-dialog iframe.note-converter').length === 1, 'the converter frame is made');
  const handle = await page.$('.note-import-dialog iframe.note-converter');
  assert.equal(await handle.getAttribute('sandbox'), 'allow-scripts');
  assert.equal(await handle.evaluate((frame) => frame.hidden && frame.getBoundingClientRect().height === 0), true, 'the frame is hidden');
  let content = null;
  await until(async () => {
    content = await handle.contentFrame();
    return content !== null && (await content.evaluate(() => document.readyState === 'complete').catch(() => false));
  }, 'the converter frame loads');
  const origin = new URL(page.url()).origin;
  assert.notEqual(new URL(content.url()).origin, origin, 'the converter is served apart from the interface');
  assert_frame_apart(await what_frame_reaches(content, origin), assert);
  // Its page has no bridge of its own to start: the shell gave it no script.
  assert.equal(await content.evaluate(() => document.scripts.length), 1);
}

const check = check_dialog;
const shot = screenshot;

async function both_shots(page, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    await shot(page, `${name}-${theme}`);
  }
  await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
}

async function default_root(page) {
  const roots = await invoke(page, 'list_roots');
  const root = roots.find((entry) => entry.path.endsWith('nuv-davo'));
  assert.ok(root, `the default folder is indexed: ${JSON.stringify(roots)}`);
  return root.path;
}

const scenarios = {
  // A Notion export into the default folder, inside the indexed <Documents>/nuv-davo: that folder is
  // refreshed, no new folder added, and the notes are indexed with their text.
  async notion(context) {
    const page = await open(context);
    await started(page);
    const root = await default_root(page);
    const added_before = asked('add_root');
    await open_imports(page);
    await open_note_import(page, 'Notion');
    const destination = await page.getAttribute('.note-import-dialog .location-path .path-text', 'title');
    assert.equal(destination, path.join(root, 'notes', 'Notion'));
    await check_converter_frame(page);
    // A message of the converter's form from another window than the frame is not taken.
    await page.evaluate(() =>
      window.postMessage({ type: 'nuv-notes-result', run: 1, notes: 1, skipped: 0, issues: [], writes: [{ path: 'Forged.md', data: 'eA==' }] }, '*'),
    );
    await page.setInputFiles('.note-import-dialog input[type="file"]', { name: 'Export-notion.zip', mimeType: 'application/zip', buffer: NOTION });
    await finish_import(page);
    assert.match(await page.textContent('.note-import-dialog .result'), /2/);
    // The finished session's frame is gone.
    assert.equal(await page.locator('iframe.note-converter').count(), 0);
    const files = await indexed_below(page, destination, 2);
    assert.deepEqual(files.map((file) => path.relative(destination, file.path)).sort(), ['Harbour walk.md', 'Harbour walk/Tide tables.md']);
    const note = await invoke(page, 'read_document', { path: path.join(destination, 'Harbour walk.md') });
    assert.match(JSON.stringify(note), /lighthouse keeper logs ferries/);
    assert.match(JSON.stringify(note), /Tide%20tables\.md/);
    assert.equal((await invoke(page, 'list_files')).some((file) => file.path.endsWith('Forged.md')), false);
    const refreshed = logged_requests().filter((request) => request.operation === 'refresh_root');
    assert.equal(refreshed.length, 1);
    assert.equal(asked('add_root'), added_before);

    // The same export again writes nothing new and adds no copies.
    await page.click('.note-import-dialog .dialog-actions .button:not(.primary)');
    await open_note_import(page, 'Notion');
    // A dialog closed before converting takes its frame with it.
    await check_converter_frame(page);
    await page.click('.note-import-dialog .dialog-actions .button:not(.primary)');
    await wait_for(page, () => !document.querySelector('.note-import-dialog'), 'the dialog closes');
    assert.equal(await page.locator('iframe.note-converter').count(), 0);
    await open_note_import(page, 'Notion');
    await page.setInputFiles('.note-import-dialog input[type="file"]', { name: 'Export-notion.zip', mimeType: 'application/zip', buffer: NOTION });
    await finish_import(page);
    assert.match(await page.textContent('.note-import-dialog .result .settings-caption'), /0.*2|2.*0/);
    assert.equal((await indexed_below(page, destination, 2)).length, 2);
  },

  // Evernote into a folder of the user's choice outside the indexed folders: it becomes a new indexed
  // folder.
  async evernote(context) {
    const page = await open(context);
    await started(page);
    const root = await default_root(page);
    const chosen = path.join(path.dirname(root), 'Farm notes');
    await open_imports(page);
    await open_note_import(page, 'Evernote');
    await native('dialog', [chosen]);
    await page.click('.note-import-dialog .location .button');
    await wait_for(page, (c) => document.querySelector('.note-import-dialog .location-path .path-text')?.title?.startsWith(c), 'the chosen location shows', chosen);
    await wait_for(page, () => document.querySelector('.note-import-dialog [data-phase="ready"]'), 'the import is prepared again');
    // The first session's frame ended with it: one frame, the new session's.
    await check_converter_frame(page);
    // A file that is no Evernote export: the converter's failure shows, nothing is written, and the next
    // export converts in the same frame.
    await page.setInputFiles('.note-import-dialog input[type="file"]', [{ name: 'Broken.enex', mimeType: 'application/xml', buffer: Buffer.from('not xml') }]);
    await page.click('.note-import-dialog .dialog-actions .button.primary');
    await wait_for(page, () => document.querySelector('.note-import-dialog [data-phase="failed"] .import-error'), 'the conversion fails');
    assert.doesNotMatch(await page.textContent('.note-import-dialog .import-error'), /^\s*$|Error: /);
    assert.equal(logged_requests().some((request) => request.operation === 'add_root' && JSON.stringify(request.args).includes('Farm notes')), false);
    assert.equal(await page.locator('.note-import-dialog iframe.note-converter').count(), 1);
    await page.setInputFiles('.note-import-dialog input[type="file"]', [{ name: 'Orchard.enex', mimeType: 'application/xml', buffer: Buffer.from(ENEX) }]);
    await finish_import(page);
    const destination = path.join(chosen, 'Evernote');
    const files = await indexed_below(page, destination, 1);
    assert.deepEqual(files.map((file) => path.relative(destination, file.path)), [path.join('Orchard', 'Orchard ledger.md')]);
    const note = await invoke(page, 'read_document', { path: files[0].path });
    assert.match(JSON.stringify(note), /Quince harvest counted in crates/);
    assert.ok(logged_requests().some((request) => request.operation === 'add_root' && JSON.stringify(request.args).includes('Farm notes')), 'the folder is added');
  },

  // An RSS source: the editor opens (no connection yet), the feed is tested, and the stand-in's refusal is
  // shown translated.
  async rss(context) {
    const page = await open(context);
    await started(page);
    await open_imports(page);
    await page.click(`${page_of} li[data-platform="rss"] .button`);
    await wait_for(page, () => document.querySelector('.online-dialog [data-mode="edit"]'), 'the RSS editor opens');
    // The list of connections is refused first, and the editor opens with that shown.
    await wait_for(page, () => /online_import/.test(document.querySelector('.online-dialog .online-error')?.textContent ?? ''), 'the list refusal shows');
    const address = page.locator('.online-dialog .editor input').nth(1);
    await address.fill('https://example.com/feed.xml');
    await page.click('.online-dialog .editor .settings-buttons .button');
    await until(async () => logged_requests().some((request) => request.operation === 'online_import' && JSON.stringify(request.args).includes('"browse"')), 'the feed is browsed');
    await wait_for(page, () => !document.querySelector('.online-dialog .editor .settings-buttons .button')?.textContent?.includes('…'), 'the browse ends');
    await wait_for(page, () => /online_import/.test(document.querySelector('.online-dialog .online-error')?.textContent ?? ''), 'the refusal shows');
    const text = await page.textContent('.online-dialog .online-error');
    assert.doesNotMatch(text, /Error: /);
    // Shown in the interface's language, not as the service's Chinese text.
    const language = await page.evaluate(() => document.documentElement.lang);
    if (language !== 'zh-CN') assert.doesNotMatch(text, /本地服务替身/);
    // Nothing to save without a browsed feed.
    assert.equal(await page.isDisabled('.online-dialog .editor .dialog-actions .button.primary'), true);
  },

  // The guide of the Feishu dialog: both pages in the interface's language, a copy button for each JSON
  // permission block, "返回" back to the editor as it was; the English pages once the language is English;
  // the Apify dialog's guide; axe in both themes, screenshots light, dark and narrow.
  async guide(context) {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: setup.appOrigin });
    let page = await open(context);
    await started(page);
    // Chinese, English, and Japanese (which has no guide of its own: it reads the English one, and is told so).
    for (const language of ['zh-CN', 'en', 'ja']) {
      if (language !== 'zh-CN') {
        await save_settings(page, { language });
        await reopen(page);
        await started(page);
        await wait_for(page, (code) => document.documentElement.lang === code, 'the interface language applies', language);
      }
      await open_imports(page);
      await page.click(`${page_of} li[data-platform="feishu"] .button`);
      await wait_for(page, () => document.querySelector('.online-dialog [data-mode="edit"]'), 'the Feishu editor opens');
      const app_id = page.locator('.online-dialog .editor input').nth(1);
      await app_id.fill('cli_guide_test');
      await page.click('.online-dialog .guide-button');
      await wait_for(page, () => document.querySelector('.online-dialog .guide-page[data-page="help"] .markdown h3') && document.querySelector('.online-dialog .guide-page[data-page="schedule"] .markdown h2'), 'both guide pages render');
      assert.equal(await page.isVisible('.online-dialog [data-mode="edit"]'), false, 'the editor gives way to the guide');
      assert.equal(await page.getAttribute('.online-dialog .guide', 'lang'), language === 'zh-CN' ? 'zh-CN' : 'en');
      const help = await page.textContent('.online-dialog .guide-page[data-page="help"]');
      const schedule = await page.textContent('.online-dialog .guide-page[data-page="schedule"]');
      assert.match(help, /open\.feishu\.cn/);
      assert.match(help, language === 'zh-CN' ? /权限管理/ : /read-only scopes/);
      assert.match(schedule, language === 'zh-CN' ? /后台服务运行时按本机时间同步/ : /background service runs/);
      assert.match(await page.textContent('.online-dialog .dialog-title'), language === 'en' ? /Setup guide/ : /配置教程|設定ガイド|ガイド/);
      assert.equal(await page.locator('.online-dialog [data-guide-language]').count(), language === 'ja' ? 1 : 0, 'only another language is told it reads English');
      if (language === 'ja') assert.match(await page.textContent('.online-dialog [data-guide-language]'), /英語版/);
      // One copy button a JSON block, none on the schedule page; a copy puts the block on the clipboard.
      const blocks = await page.locator('.online-dialog .guide-page[data-page="help"] pre').count();
      assert.ok(blocks > 0);
      assert.equal(await page.locator('.online-dialog .guide-page[data-page="help"] .permissions .button').count(), blocks);
      assert.equal(await page.locator('.online-dialog .guide-page[data-page="schedule"] .button').count(), 0);
      await page.click('.online-dialog .permissions .button >> nth=0');
      await page.waitForSelector('.online-dialog .permissions [role="status"]');
      assert.match(await page.textContent('.online-dialog .permissions [role="status"]'), { 'zh-CN': /^\s*已复制\s*$/, en: /^\s*Copied\s*$/ }[language] ?? /\S/);
      const copied = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
      assert.ok(copied.scopes.user.includes('offline_access'), JSON.stringify(copied));
      if (language === 'zh-CN') {
        await check(page, 'the Feishu guide', '.online-dialog');
        await both_shots(page, 'imports-guide');
        await page.setViewportSize({ width: 600, height: 800 });
        await page.waitForTimeout(300);
        await shot(page, 'imports-guide-narrow');
        await page.setViewportSize({ width: 1280, height: 800 });
      }
      // "返回": the editor again, with what was typed.
      await page.click('.online-dialog .guide ~ .dialog-actions .button');
      await wait_for(page, () => !document.querySelector('.online-dialog .guide'), 'the guide closes');
      assert.equal(await page.isVisible('.online-dialog [data-mode="edit"]'), true);
      assert.equal(await app_id.inputValue(), 'cli_guide_test');
      await page.keyboard.press('Escape');
      await wait_for(page, () => !document.querySelector('.online-dialog'), 'the dialog closes');
    }
    // The Apify dialog has its guide too, without copy buttons.
    await page.click(`${page_of} li[data-platform="apify"] .button`);
    await wait_for(page, () => document.querySelector('.apify-dialog [data-mode="edit"]'), 'the Apify editor opens');
    await page.click('.apify-dialog .guide-button');
    await wait_for(page, () => document.querySelector('.apify-dialog .guide-page[data-page="help"] .markdown h3') && document.querySelector('.apify-dialog .guide-page[data-page="schedule"] .markdown h2'), 'the Apify guide renders');
    assert.match(await page.textContent('.apify-dialog .guide'), /console\.apify\.com/);
    assert.equal(await page.locator('.apify-dialog .guide .permissions').count(), 0);
    await check(page, 'the Apify guide', '.apify-dialog');
    await page.click('.apify-dialog .guide ~ .dialog-actions .button');
    await wait_for(page, () => !document.querySelector('.apify-dialog .guide'), 'the Apify guide closes');
    assert.equal(await page.isVisible('.apify-dialog [data-mode="edit"]'), true);
  },

  // The folder picker's import tab opens the note import.
  async picker(context) {
    const page = await open(context);
    await started(page);
    await page.click('button.icon-button[aria-label="添加文件夹"], button.icon-button[aria-label="Add folder"]');
    await page.waitForSelector('.folder-picker-dialog');
    await page.click('.folder-picker-dialog .ui-tab >> nth=1');
    await page.waitForSelector('.folder-picker-dialog .import-sources');
    await check(page, 'the folder picker import tab', '.folder-picker-dialog');
    await page.click('.folder-picker-dialog .import-sources li >> nth=0 >> .button');
    await wait_for(page, () => document.querySelector('.note-import-dialog [data-phase="ready"]'), 'the note import opens from the picker');
    await page.setInputFiles('.note-import-dialog input[type="file"]', { name: 'Export-notion.zip', mimeType: 'application/zip', buffer: NOTION });
    await finish_import(page);
    await page.click('.note-import-dialog .dialog-actions .button:not(.primary)');
    await wait_for(page, () => !document.querySelector('.folder-picker-dialog'), 'a finished import closes the picker');
  },

  // The page and each dialog: axe in both themes, screenshots light, dark and narrow.
  async screenshots(context) {
    const page = await open(context);
    await started(page);
    await open_imports(page);
    await page.waitForTimeout(300);
    await check(page, 'the data sources page', settings);
    assert.deepEqual(await clippedRings(page, page_of), [], 'focus rings the data sources page cuts off');
    assert.deepEqual(await clippedRings(page, '.settings-nav'), [], 'focus rings the list of settings pages cuts off');
    await both_shots(page, 'imports-page');

    await open_note_import(page, 'Notion');
    await check(page, 'the note import dialog', '.note-import-dialog');
    await both_shots(page, 'imports-notion');
    await page.click('.note-import-dialog .dialog-actions .button:not(.primary)');

    // Apple Notes is refused here, with its text.
    await page.click(`${page_of} li[data-source="Apple Notes"] .button`);
    await wait_for(page, () => document.querySelector('.note-import-dialog [data-phase="failed"] .import-error'), 'Apple Notes is refused');
    await check(page, 'the Apple Notes refusal', '.note-import-dialog');
    await page.click('.note-import-dialog .dialog-actions .button:not(.primary) >> nth=-1');

    for (const platform of ['rss', 'api', 'feishu', 'github']) {
      await page.click(`${page_of} li[data-platform="${platform}"] .button`);
      await wait_for(page, () => document.querySelector('.online-dialog [data-mode="edit"]'), `the ${platform} editor opens`);
      await page.waitForTimeout(200);
      await check(page, `the ${platform} dialog`, '.online-dialog');
      await both_shots(page, `imports-${platform}`);
      await page.keyboard.press('Escape');
      await wait_for(page, () => !document.querySelector('.online-dialog'), 'the dialog closes');
    }
    await page.click(`${page_of} li[data-platform="apify"] .button`);
    await wait_for(page, () => document.querySelector('.apify-dialog [data-mode="edit"]'), 'the Apify editor opens');
    await check(page, 'the Apify dialog', '.apify-dialog');
    await both_shots(page, 'imports-apify');
    await page.keyboard.press('Escape');

    await page.click(`${page_of} li[data-agent="claude-code"] .button >> nth=0`);
    await wait_for(page, () => document.querySelector('.chat-import-dialog .sessions .settings-caption:not([role="status"])'), 'the chat import lists');
    await check(page, 'the chat import dialog', '.chat-import-dialog');
    await both_shots(page, 'imports-chat');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.chat-import-dialog'), 'the chat import closes');

    await page.click(`${page_of} li[data-agent="codex"] .button >> nth=-1`);
    await wait_for(page, () => document.querySelector('.artifact-dialog .settings-error'), 'the artifact dialog shows the refusal');
    await check(page, 'the artifact dialog', '.artifact-dialog');
    await both_shots(page, 'imports-artifacts');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.artifact-dialog'), 'the artifact dialog closes');

    await page.setViewportSize({ width: 600, height: 800 });
    await page.waitForTimeout(300);
    await shot(page, 'imports-page-narrow');
    await page.click(`${page_of} li[data-platform="rss"] .button`);
    await wait_for(page, () => document.querySelector('.online-dialog [data-mode="edit"]'), 'the RSS editor opens narrow');
    await shot(page, 'imports-rss-narrow');
    await page.keyboard.press('Escape');
    await open_note_import(page, 'Notion');
    await shot(page, 'imports-notion-narrow');
  },
};

await runScenario(scenarios, scenario, LIMIT_MS, console.error);
process.exit(process.exitCode ?? 0);
