// The library's files side in browser mode, against the stand-in service's web server: the first folder opens
// at the start, files are uploaded by the file chooser and by a drop, a file is removed from the knowledge
// base and restored, and a folder is made in the web library; axe over each view and dialog, light and dark.
// Usage: node web/tests/files.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { checkBothThemes } from '../../tests/browser/axe.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_case, wait_until } from './standin_service.mjs';

const nuv = process.argv[2];
const row = (name) => `.files-view .ui-row:has(.name:text-is("${name}"))`;
const state_of = (page, name) => page.textContent(`${row(name)} .col-state`).then((t) => t.trim());

async function menu_of(page, name) {
  await page.click(row(name));
  await page.keyboard.press('ContextMenu');
  await page.waitForSelector('.menu-content');
  return (await page.locator('.menu-content .menu-item').allTextContents()).map((t) => t.trim());
}

async function steps(browser, service, root) {
  const library = path.join(root, 'library');
  mkdirSync(library, { recursive: true });
  writeFileSync(path.join(library, 'note.md'), '# Note\n\nalpha\n');
  await operation(service, 'add_root', { path: library });

  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  try {
    await page.goto(service.base);
    // The sign-in page is the page's main content.
    await page.waitForSelector('main.login-page #web-code');
    await page.fill('#web-code', service.code);
    await page.click('button[type="submit"]');
    // The first folder opens at the start; the focus the sign-in form had goes to its listing.
    await page.waitForSelector(row('note.md'));
    await wait_for(page, () => document.activeElement?.matches('.files-view .entries[role="listbox"]'), 'the focus goes on after signing in');
    assert.equal(await state_of(page, 'note.md'), '已索引');
    await checkBothThemes(page, 'the library browser in browser mode');

    // The menu of a file offers nothing that needs the desktop.
    assert.deepEqual(await menu_of(page, 'note.md'), ['打开', '从知识库移除']);
    await page.keyboard.press('Escape');

    // An upload by the file chooser lands in the folder and is indexed. The chooser's button is disabled
    // while it runs: its focus goes to the upload's cancel button and comes back when it ends.
    await page.evaluate(() => {
      window.__focused = [];
      document.addEventListener('focusin', (event) => window.__focused.push(event.target.textContent.trim()));
    });
    await page.focus('.files-view .toolbar button:has-text("上传文件")');
    await page.setInputFiles('.files-view input.picker', [{ name: 'chosen.md', mimeType: 'text/markdown', buffer: Buffer.from('# Chosen\n\nbeta\n') }]);
    await page.waitForSelector(row('chosen.md'));
    await wait_until(async () => (await state_of(page, 'chosen.md')) === '已索引', 'the uploaded file is indexed');
    assert.equal(readFileSync(path.join(library, 'chosen.md'), 'utf8'), '# Chosen\n\nbeta\n');
    await page.waitForSelector('.notice:has-text("已上传 1 个文件")');
    await wait_for(page, () => document.activeElement?.textContent.trim() === '上传文件', 'the focus is back on the upload button');
    assert.deepEqual(await page.evaluate(() => window.__focused), ['上传文件', '取消', '上传文件']);

    // An upload by a drop.
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['# Dropped\n\ngamma\n'], 'dropped.md', { type: 'text/markdown' }));
      const target = document.querySelector('.files-view .browser');
      for (const type of ['dragenter', 'dragover', 'drop']) target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await page.waitForSelector(row('dropped.md'));
    assert.equal(readFileSync(path.join(library, 'dropped.md'), 'utf8'), '# Dropped\n\ngamma\n');
    // A second upload of the same name is refused and changes nothing.
    await page.setInputFiles('.files-view input.picker', [{ name: 'chosen.md', mimeType: 'text/markdown', buffer: Buffer.from('other') }]);
    await page.waitForSelector('.notice:has-text("同名文件已存在")');
    assert.equal(readFileSync(path.join(library, 'chosen.md'), 'utf8'), '# Chosen\n\nbeta\n');

    // Removed from the knowledge base (the file stays), then restored.
    await menu_of(page, 'chosen.md');
    await page.click('.menu-content .menu-item:text-is("从知识库移除")');
    await wait_until(async () => (await state_of(page, 'chosen.md')) === '已移除', 'the file shows as removed');
    assert.ok(existsSync(path.join(library, 'chosen.md')), 'the removed file stays on disk');
    assert.deepEqual(await menu_of(page, 'chosen.md'), ['打开', '恢复到知识库']);
    await page.click('.menu-content .menu-item:text-is("恢复到知识库")');
    await wait_until(async () => (await state_of(page, 'chosen.md')) === '已索引', 'the file is indexed again');

    // A folder of the web library, made by the sidebar's "创建文件夹": it becomes an indexed folder and opens.
    await wait_for(page, () => !document.querySelector('.library-head .icon-button')?.disabled, 'the library folder is known');
    await page.click('.library-head .icon-button[aria-label="创建文件夹"]');
    await page.waitForSelector('#new-folder-name');
    await page.fill('#new-folder-name', 'a/b');
    await page.waitForSelector('#new-folder-error');
    await checkBothThemes(page, 'the library root with the new-folder form');
    await page.fill('#new-folder-name', '项目');
    await page.click('.new-folder button[type="submit"]');
    await page.waitForSelector('.trail .current:text-is("项目")');
    // The form went with the root list: the new, empty folder's first control takes the focus.
    await wait_for(page, () => !!document.activeElement?.closest('.files-view .browser .toolbar'), 'the focus goes to the new folder');
    await wait_for(page, () => [...document.querySelectorAll('.folder-tree .root-name')].some((n) => n.textContent === '项目'), 'the new folder shows in the tree');
    await page.setInputFiles('.files-view input.picker', [{ name: 'inside.md', mimeType: 'text/markdown', buffer: Buffer.from('# Inside\n') }]);
    await page.waitForSelector(row('inside.md'));
    const made = await operation(service, 'web_library');
    assert.equal(readFileSync(path.join(made, '项目', 'inside.md'), 'utf8'), '# Inside\n');
    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    await context.close();
  }
}

await run_case('files.browser', nuv, 'browser mode: the first folder, uploads by chooser and drop, remove and restore a file, a new folder', steps);
