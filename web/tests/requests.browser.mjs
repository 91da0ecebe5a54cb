// What one change costs in service requests, in browser mode against the stand-in's web server: each
// operation the page sends is counted where it leaves the page (POST /web/operation), and each change is
// measured once the counts have settled. A theme toggle, a folder added, a question asked and an open folder
// listing kept across a settings change. Counts, never timings.
// Usage: node web/tests/requests.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_case, sleep, signed_in, wait_until } from './standin_service.mjs';

const nuv = process.argv[2];
const BOX = 'textarea[data-focus="question"]';

async function steps(browser, service, root) {
  const library = path.join(root, 'library');
  mkdirSync(path.join(library, 'inner'), { recursive: true });
  writeFileSync(path.join(library, 'notes.md'), '# Notes\n\nThe project started in spring; its budget grew.\n');
  writeFileSync(path.join(library, 'inner', 'deep.md'), '# Deep\n\nspring\n');
  await operation(service, 'add_root', { path: library });
  await wait_until(async () => (await operation(service, 'list_files', { scope: null })).length >= 2, 'the documents are indexed');

  const { context, page, problems } = await signed_in(browser, service);
  const sent = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/web/operation') sent.push(JSON.parse(request.postData() ?? '{}').operation);
  });
  // The operations sent by `act`, once no more have been sent for a while after it.
  async function cost(act) {
    await settle();
    const from = sent.length;
    await act();
    await settle();
    return sent.slice(from);
  }
  async function settle() {
    let seen = -1;
    while (seen !== sent.length) {
      seen = sent.length;
      await sleep(1500);
    }
  }
  const count = (ops, name) => ops.filter((o) => o === name).length;
  const figures = {};
  try {
    await settle();

    // The folder's listing open in the sidebar's tree.
    await page.click('.folder-tree .ui-row:has(.root-name) .ui-twisty');
    await wait_for(page, () => [...document.querySelectorAll('.folder-tree .ui-row')].some((r) => r.textContent.includes('inner')), 'the folder opens in the tree');

    const theme = await cost(async () => {
      await page.click('button[aria-label="切换明暗主题"]');
      await page.waitForSelector('.notice');
    });
    figures.theme = theme;
    assert.ok(theme.length >= 1 && theme.length <= 2, `a theme toggle costs 1–2 requests: ${theme.join(', ')}`);
    assert.equal(count(theme, 'save_settings'), 1, 'the theme is saved once');
    assert.equal(count(theme, 'list_entries'), 0, 'the open folder listing survives the settings change');
    assert.ok(await page.evaluate(() => [...document.querySelectorAll('.folder-tree .ui-row')].some((r) => r.textContent.includes('inner'))), 'the listing is still shown');

    const added = await cost(async () => {
      await page.click('.library-head .icon-button[aria-label="创建文件夹"]');
      await page.waitForSelector('#new-folder-name');
      await page.fill('#new-folder-name', '项目');
      await page.click('.new-folder button[type="submit"]');
      await wait_for(page, () => [...document.querySelectorAll('.folder-tree .root-name')].some((n) => n.textContent === '项目'), 'the new folder shows in the tree');
    });
    figures.added = added;
    figures.added_library_reads = count(added, 'list_roots');
    assert.ok(count(added, 'list_roots') >= 1 && count(added, 'list_roots') <= 2, `an added folder reads the library 1–2 times: ${added.join(', ')}`);

    await page.click('.nav-item[data-view="ask"]');
    await page.waitForSelector(BOX);
    const question = await cost(async () => {
      await page.fill(BOX, 'project budget');
      await page.click('button[aria-label="发送问题"]');
      await wait_for(page, () => document.querySelector('.turn .md-citation') && !document.querySelector('button[aria-label="停止生成"]'), 'the answer shows');
    });
    figures.question = question;
    assert.ok(count(question, 'list_conversations') <= 1, `a question reads the conversation list at most once: ${question.join(', ')}`);
    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    console.log(`requests: ${JSON.stringify(figures)}`);
    await context.close();
  }
}

await run_case('requests.browser', nuv, 'browser mode: a theme toggle, an added folder and a question cost few requests; a listing survives', steps);
