// The reading levels in Chromium against the real application on the headless shell, with the stand-in
// service behind it (which folds by headings and first sentences); started by
// src/app/tests/levels_page_test.cpp.
//   node levels_page.mjs <scenario>
// The documents are written by the test into the default library folder (Documents/nuv-davo).
import assert from 'node:assert/strict';
import path from 'node:path';
import { runScenario } from './chromium.mjs';
import { axeViolations, checkBothThemes } from './axe.mjs';
import { assert_frame_apart, what_frame_reaches } from './sandbox_probe.mjs';
import { LIMIT_MS, asked, invoke, library_folder, logged_requests, native, open, reopen, screenshot, started, until, wait_for } from './app_harness.mjs';

// Opens the library's document `name` in the editor, as a stored draft is offered back at start.
async function edit(page, name) {
  const root = await library_folder(page, name);
  const doc = await invoke(page, 'read_document', { path: path.join(root, name) });
  await invoke(page, 'put_draft', { draft: { path: doc.path, name: doc.name, body: doc.body, hash: doc.hash, is_new: false } });
  await reopen(page);
  await started(page);
  await page.waitForSelector('.notice');
  await page.click('.notice .button.primary');
  await page.waitForSelector('.editor-view:not([hidden]) .rich-content');
  return doc;
}

const toggle = (page) => page.locator('.editor-view .levels-toggle');
const frame = (page) => page.frameLocator('iframe.levels-frame');
const ready = (page) =>
  wait_for(page, () => document.querySelector('.levels-panel')?.getAttribute('data-ready') === 'true', 'the reader reports itself ready');
const fold_ids = () => logged_requests().filter((r) => r.operation === 'fold_document').map((r) => r.args.id);

// The frame as the page holds it: its Playwright frame, once its document has loaded.
async function reader_frame(page) {
  const handle = await page.waitForSelector('iframe.levels-frame');
  let content = null;
  await until(async () => {
    content = await handle.contentFrame();
    return content !== null && (await content.evaluate(() => document.readyState === 'complete').catch(() => false));
  }, 'the reader frame loads');
  return content;
}


// Reopens the panel (from its cache), so that the reader takes the theme the page has now.
async function reopen_reader(page) {
  await toggle(page).click();
  await toggle(page).click();
  await ready(page);
}

// Accessibility of the reader's own page, in the theme the panel handed it.
async function check_reader(page, label) {
  const found = await axeViolations(await reader_frame(page));
  if (found.length) throw new Error(`accessibility of ${label}:\n  ${found.join('\n  ')}`);
}

const scenarios = {
  // The panel folds the document with progress, shows the reader (sandboxed, apart from the bridge), switches
  // levels, closes back to the editor and reopens from its cache.
  async fold(context) {
    const page = await open(context);
    await started(page);
    await edit(page, 'guide.md');
    assert.equal(await toggle(page).textContent().then((t) => t.trim()), '文档折叠');
    assert.equal(await toggle(page).getAttribute('aria-expanded'), 'false');
    await toggle(page).click();
    assert.equal(await toggle(page).getAttribute('aria-expanded'), 'true');
    assert.equal(await toggle(page).textContent().then((t) => t.trim()), '关闭');

    // The fold runs (the stand-in holds its answer back): progress, its stage, the stop button.
    await page.waitForSelector('.levels-progress');
    assert.equal(await page.textContent('.levels-progress [role="status"]'), '正在检查缓存…');
    assert.equal(await page.locator('.levels-progress button:has-text("停止折叠")').count(), 1);
    assert.equal(await page.locator('.levels-level[aria-pressed="true"]').textContent(), '全文');
    assert.equal(await page.locator('.levels-level:disabled').count(), 6);
    await until(() => fold_ids().length === 1, 'no fold was asked for');
    const [id] = fold_ids();
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const sent = logged_requests().find((r) => r.operation === 'fold_document').args.document;
    assert.equal(sent.title, 'Guide');
    assert.deepEqual(
      sent.sections.map((s) => [s.title, s.depth, s.units.map((u) => u.kind)]),
      [
        ['Guide', 1, ['paragraph']],
        ['Setup', 2, ['paragraph', 'list item', 'list item', 'list item', 'list item']],
        ['Numbers', 2, ['paragraph', 'paragraph']],
      ],
    );
    assert.deepEqual(sent.sections[2].tables, ['Name | Value\nalpha | 1']);
    // Progress of another fold changes nothing; this fold's stage and percent show.
    await native('emit', 'main', 'document-fold-progress', { id: 'another', stage: 'summarizing', percent: 80 });
    await native('emit', 'main', 'document-fold-progress', { id, stage: 'summarizing', percent: 40 });
    await wait_for(page, () => document.querySelector('.levels-progress [role="status"]')?.textContent === '正在汇总章节…', 'the stage shows');
    assert.equal(await page.textContent('.levels-percent'), '40%');
    await checkBothThemes(page, 'the reading levels while folding');
    await screenshot(page, 'levels-folding-light-wide');

    // The reader: shown in place of the editor's content and toolbar, sandboxed without allow-same-origin.
    await ready(page);
    assert.equal(await page.locator('.rich-editor').getAttribute('hidden'), '');
    assert.equal(await page.locator('.format-bar').isVisible(), false);
    const sandbox = await page.getAttribute('iframe.levels-frame', 'sandbox');
    assert.equal(sandbox, 'allow-scripts');
    const reader = await reader_frame(page);
    assert.notEqual(new URL(reader.url()).origin, new URL(page.url()).origin, 'the reader is served on an origin of its own');
    // Its script reaches nothing of the page and cannot fetch, the application's origin included.
    assert_frame_apart(await what_frame_reaches(reader, new URL(page.url()).origin), assert);

    // The reader opens at the brief ("简述"), the stand-in's warning shows, the levels switch.
    const tabs = frame(page).locator('.levels .level');
    assert.equal(await tabs.count(), 6);
    assert.equal(await frame(page).locator('.level[aria-pressed="true"]').textContent(), '简述');
    await page.waitForSelector('.levels-warning');
    assert.equal(await page.textContent('.levels-warning'), '部分段落使用原句，点击段落可展开。');
    assert.match(await frame(page).locator('.content').innerText(), /Install the tool first\./);
    assert.doesNotMatch(await frame(page).locator('.content').innerText(), /It takes a minute/);
    await frame(page).locator('.level:has-text("全文")').click();
    assert.match(await frame(page).locator('.content').innerText(), /It takes a minute/);
    assert.equal(await frame(page).locator('.content table td').count(), 2);
    // The numbered steps stay inside the item they belong to.
    const nested = frame(page).locator('.content ul > li:has-text("Run the installer.") > ol > li');
    assert.deepEqual(await nested.allInnerTexts(), ['Choose a folder.', 'Confirm.']);
    assert.equal(await frame(page).locator('.content .doc > ul > li').count(), 2);
    // A link clicked in the reader opens outside, through the window's external-link event (caught here
    // before the frame's handler would hand it to the system).
    await page.evaluate(() => {
      window.__links = [];
      window.addEventListener(
        'open-external-link',
        (event) => {
          window.__links.push(event.detail);
          event.stopImmediatePropagation();
        },
        true,
      );
    });
    await frame(page).locator('.content a:has-text("the docs")').click();
    await wait_for(page, () => window.__links.length === 1, 'the link is handed to the window');
    assert.deepEqual(await page.evaluate(() => window.__links), ['https://example.com/docs']);
    assert.equal(new URL(reader.url()).pathname.endsWith('index.html'), true, 'the frame did not navigate');
    await frame(page).locator('.level:has-text("卡片")').click();
    assert.equal(await frame(page).locator('.card').count() > 0, true);
    await screenshot(page, 'levels-cards-light-wide');
    await frame(page).locator('.level:has-text("导图")').click();
    assert.equal(await frame(page).locator('.map-node-root').textContent(), 'Guide');
    await screenshot(page, 'levels-map-light-wide');
    // The help button toggles the reader's hint; Escape closes it.
    await frame(page).locator('.help').click();
    assert.equal(await frame(page).locator('.hint').isVisible(), true);
    await page.keyboard.press('Escape');
    assert.equal(await frame(page).locator('.hint').isVisible(), false);
    await frame(page).locator('.level:has-text("简述")').click();

    // A message from another window than the frame is ignored: the reader stays.
    await page.evaluate(() => window.postMessage({ type: 'nuv-fold-error', message: 'forged' }, '*'));
    await page.waitForTimeout(200);
    assert.equal(await page.getAttribute('.levels-panel', 'data-ready'), 'true');
    assert.equal(await page.locator('.levels-error').count(), 0);

    // Light and dark, wide and narrow; the reader's page checked in each theme.
    await checkBothThemes(page, 'the reading levels', { exclude: ['iframe.levels-frame'] });
    await check_reader(page, 'the reader (light)');
    await screenshot(page, 'levels-reader-light-wide');
    await page.setViewportSize({ width: 600, height: 800 });
    await screenshot(page, 'levels-reader-light-narrow');
    // A change of theme loads the reader again in the new theme, at the level it showed.
    await page.evaluate(() => (document.documentElement.dataset.theme = 'dark'));
    await until(
      async () => (await (await reader_frame(page)).evaluate(() => document.documentElement.dataset.theme).catch(() => null)) === 'dark',
      'the reader takes the dark theme',
    );
    await ready(page);
    assert.equal(await frame(page).locator('.level[aria-pressed="true"]').textContent(), '简述');
    // It takes the colours of the theme now shown.
    const surface = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg-raised').trim());
    assert.equal(await (await reader_frame(page)).evaluate(() => document.documentElement.style.getPropertyValue('--surface')), surface);
    await check_reader(page, 'the reader (dark)');
    await screenshot(page, 'levels-reader-dark-narrow');
    await page.setViewportSize({ width: 1280, height: 800 });
    await screenshot(page, 'levels-reader-dark-wide');
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    await reopen_reader(page);
    assert.equal(fold_ids().length, 1, 'reopening an unchanged document asks for no fold');

    // Closing shows the editor again; the level chosen last opens next time.
    await frame(page).locator('.level:has-text("要点")').click();
    await toggle(page).click();
    await wait_for(page, () => !document.querySelector('iframe.levels-frame'), 'the reader closes');
    assert.equal(await page.locator('.rich-editor').isVisible(), true);
    assert.equal(await page.locator('.format-bar').isVisible(), true);
    await toggle(page).click();
    await ready(page);
    assert.equal(await frame(page).locator('.level[aria-pressed="true"]').textContent(), '要点');
    assert.equal(fold_ids().length, 1);

    // An edit makes the next opening fold again.
    await toggle(page).click();
    await page.locator('.rich-content').getByText('Install the tool first.').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' Then restart.');
    await toggle(page).click();
    await until(() => fold_ids().length === 2, 'the edited document is not folded again');
    assert.notEqual(fold_ids()[1], id);
    await ready(page);
  },

  // Stopping a fold cancels it at the service; the late reply changes nothing; retry folds anew.
  async stop(context) {
    const page = await open(context);
    await started(page);
    await edit(page, 'guide.md');
    await toggle(page).click();
    await until(() => fold_ids().length === 1, 'no fold was asked for');
    await page.click('.levels-progress button:has-text("停止折叠")');
    await page.waitForSelector('.levels-error');
    assert.equal(await page.textContent('.levels-error [role="alert"]'), '折叠已停止');
    await until(() => logged_requests().some((r) => r.operation === 'cancel_query' && r.args.id === fold_ids()[0]), 'the fold is not cancelled');
    await checkBothThemes(page, 'the stopped fold');
    await screenshot(page, 'levels-stopped-light-wide');
    // The stopped fold's reply (late, or its failure) does not open the reader.
    await page.waitForTimeout(4000);
    assert.equal(await page.locator('iframe.levels-frame').count(), 0);
    assert.equal(await page.textContent('.levels-error [role="alert"]'), '折叠已停止');
    await page.click('.levels-error button:has-text("重试")');
    await until(() => fold_ids().length === 2, 'retry asks for a new fold');
    assert.notEqual(fold_ids()[1], fold_ids()[0]);
    await ready(page);
  },

  // A document of headings alone is not sent.
  async empty(context) {
    const page = await open(context);
    await started(page);
    await edit(page, 'headings.md');
    await toggle(page).click();
    await page.waitForSelector('.levels-error');
    assert.equal(await page.textContent('.levels-error [role="alert"]'), '文档没有可折叠的正文');
    assert.equal(asked('fold_document'), 0);
    await checkBothThemes(page, 'the panel with nothing to fold');
    await page.setViewportSize({ width: 600, height: 800 });
    await screenshot(page, 'levels-empty-light-narrow');
  },
};

await runScenario(scenarios, process.argv[2], LIMIT_MS, console.error);
process.exit(process.exitCode ?? 0);
