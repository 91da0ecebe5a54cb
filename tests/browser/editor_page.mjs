// The editor in Chromium against the real application on the headless shell, with the stand-in service
// behind it; started by src/app/tests/editor_page_test.cpp.
//   node editor_page.mjs <scenario>
// The documents are written by the test into the default library folder (Documents/nuv-davo), which the
// first start adds.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { runScenario } from './chromium.mjs';
import { checkBothThemes } from './axe.mjs';
import { LIMIT_MS, asked, invoke, library_folder, native, open, reopen, scenario, screenshot, started, until, wait_for } from './app_harness.mjs';

const PLAN =
  '# Plan\n\n* first item\n* second item\n\nSome _emphasis_ here.\n\n~~~js\nconst x = 1; // one\n~~~\n\n| a | b |\n|---|---|\n| 1 | 2 |\n';

// Opens `draft` in the editor as a stored draft is offered at start: the notice's restore action.
async function restore(page, draft) {
  await invoke(page, 'put_draft', { draft });
  await reopen(page);
  await started(page);
  await offered(page);
}

async function offered(page) {
  await page.waitForSelector('.notice');
  assert.match(await page.textContent('.notice'), /有 1 份未保存草稿/);
  await page.click('.notice .button.primary');
  await page.waitForSelector('.editor-view:not([hidden]) :is(.rich-content, textarea.source-editor)');
}

const status = (page) => page.textContent('.editor-view .editor-status').then((s) => s.trim());
const until_status = (page, text) =>
  wait_for(page, (t) => document.querySelector('.editor-view .editor-status')?.textContent?.trim() === t, `the status reads ${text}`, text);

// Types at the end of the rich editor's block that holds `text`.
async function type_after(page, text, typed) {
  await page.locator('.rich-content').getByText(text, { exact: false }).first().click();
  await page.keyboard.press('End');
  await page.keyboard.type(typed);
}


async function shots(page, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    for (const [width, label] of [
      [1280, 'wide'],
      [480, 'narrow'],
    ]) {
      await page.setViewportSize({ width, height: 800 });
      await screenshot(page, `${name}-${theme}-${label}`);
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
}

const scenarios = {
  // Edits in the rich view are saved against the opened version: the edit is made in its block's own text,
  // every other block keeps its text byte for byte; the source view shows and saves the text as it stands.
  async save(context) {
    const page = await open(context);
    await started(page);
    const root = await library_folder(page, 'plan.md');
    const file = path.join(root, 'plan.md');
    assert.equal(readFileSync(file, 'utf8'), PLAN);
    const doc = await invoke(page, 'read_document', { path: file });
    await restore(page, { path: doc.path, name: doc.name, body: doc.body, hash: doc.hash, is_new: false });
    assert.equal(await page.textContent('.editor-view .view-heading'), 'plan.md');
    assert.equal(await page.locator('.rich-content h1').textContent(), 'Plan');
    assert.equal(await page.locator('.rich-content table td').count(), 2);
    // Code blocks are highlighted once their grammar has loaded.
    await page.waitForSelector('.rich-content pre .hljs-keyword');
    await checkBothThemes(page, 'the editor');
    // The toolbar is one tab stop; the arrow keys move along it.
    assert.equal(await page.locator('.format-bar button[tabindex="0"]').count(), 1);
    await page.focus('.format-bar button[tabindex="0"]');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), '二级标题');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    const last = await page.evaluate(() => [...document.querySelectorAll('.format-bar button:not(:disabled)')].at(-1)?.getAttribute('aria-label'));
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), last);
    assert.equal(await page.locator('.format-bar button[tabindex="0"]').getAttribute('aria-label'), last);

    const drafts_before = asked('put_draft');
    await type_after(page, 'Some', ' Edited.');
    await until_status(page, '有未保存的更改');
    // The change is kept as a draft 500 ms after the last key.
    await until(() => asked('put_draft') > drafts_before, 'no draft was stored');
    const [stored] = await invoke(page, 'list_drafts');
    assert.match(stored.body, /Edited\./);

    await page.keyboard.press('Control+s');
    await until_status(page, '已保存');
    assert.equal(readFileSync(file, 'utf8'), PLAN.replace('Some _emphasis_ here.', 'Some _emphasis_ here. Edited.'));
    assert.equal(asked('delete_draft'), 1);
    assert.deepEqual(await invoke(page, 'list_drafts'), []);

    // The source view holds the saved text; what is typed there is saved as it stands.
    await page.click('.mode-button:has-text("源码")');
    const area = page.locator('textarea.source-editor');
    assert.equal(await area.inputValue(), readFileSync(file, 'utf8'));
    await area.press('Control+End');
    await area.type('\n- [ ] a task\n');
    await page.click('.editor-actions .button.primary');
    await until_status(page, '已保存');
    const saved = readFileSync(file, 'utf8');
    assert.equal(saved, PLAN.replace('Some _emphasis_ here.', 'Some _emphasis_ here. Edited.') + '\n- [ ] a task\n');
    await page.click('.mode-button:has-text("富文本")');
    await page.waitForSelector('.rich-content ul[data-type="taskList"]');
    // The task's box is named by the task.
    assert.equal(await page.getAttribute('.rich-content ul[data-type="taskList"] input[type="checkbox"]', 'aria-label'), 'a task');
    await checkBothThemes(page, 'the editor with a task list');
    await shots(page, 'editor');

    // Closing an unchanged document leaves the editor.
    await page.click('.editor-actions .icon-button');
    await wait_for(page, () => !document.querySelector('.editor-view'), 'the editor closes');
    assert.equal(readFileSync(file, 'utf8'), saved);

    // A document outside the library's folders cannot be saved: it shows read-only, without its save or
    // its toolbar, and Ctrl+S says why instead of writing.
    const outside = path.join(path.dirname(root), 'outside.md');
    await restore(page, { path: outside, name: 'outside.md', body: '# Outside\n', hash: 'h', is_new: false });
    await until_status(page, '只读');
    assert.equal(await page.locator('.editor-actions .button.primary').count(), 0);
    assert.equal(await page.locator('.format-bar').count(), 0);
    assert.equal(await page.getAttribute('.rich-content', 'contenteditable'), 'false');
    assert.equal(await page.locator('[data-focus="editor"]').count(), 0, 'a read-only editor takes no focus');
    await checkBothThemes(page, 'the read-only editor');
    await page.keyboard.press('Control+s');
    await page.waitForSelector('.notice');
    assert.match(await page.textContent('.notice'), /此文档不能保存/);
    assert.ok(!existsSync(outside));
  },

  // A document as real ones are written, from the document view to the editor: the reader shows its badge
  // linking to its page, its indented fence as code, its footnote and its bracket as a bracket; the rich
  // editor holds the same; one word typed and saved changes nothing else of the file (the test compares the
  // bytes).
  async real(context) {
    const page = await open(context);
    await started(page);
    const root = await library_folder(page, 'real.md');
    await wait_for(page, () => [...document.querySelectorAll('.folder-tree .root-name')].some((n) => n.textContent === 'nuv-davo'), 'the library folder shows');
    await page.click('.folder-tree .ui-row:has(.root-name:text-is("nuv-davo"))');
    const row = '.files-view .ui-row:has(.name:text-is("real.md"))';
    await page.waitForSelector(row);
    await page.dblclick(row);
    const reader = '.document-view .markdown-reader';
    await page.waitForSelector(`${reader} h1:text-is("Real document")`);
    // The badges go to their pages; the fence in the numbered item is code; the footnote is rendered; the
    // escaped bracket is a bracket, the dollars a formula.
    assert.deepEqual(await page.$$eval(`${reader} a:has(.md-remote-image)`, (links) => links.map((a) => a.getAttribute('href'))), [
      'https://ci.example/project',
      'https://www.npmjs.com/package/x',
    ]);
    assert.equal(await page.locator(`${reader} a .md-remote-image a`).count(), 0);
    assert.match(await page.textContent(`${reader} ol li pre code`), /git clone/);
    assert.equal(await page.getAttribute(`${reader} sup a`, 'href'), '#fn-1');
    assert.match(await page.textContent(`${reader} [data-nuv-footnote="1"]`), /See the guide/);
    assert.match(await page.textContent(reader), /the tag \[x\] stays/);
    await page.waitForSelector(`${reader} .katex`);
    await checkBothThemes(page, 'the document view of a real document');
    await shots(page, 'document-real');

    await page.click('.document-view [aria-label="编辑"]');
    await page.waitForSelector('.editor-view:not([hidden]) .rich-content');
    assert.equal(await page.locator('.rich-content ol li pre').count(), 1, 'the indented fence is a code block');
    assert.equal(await page.locator('.rich-content .kept-footnoteMark').count(), 2);
    assert.equal(await page.locator('.rich-content .kept-entity').textContent(), '—');
    await checkBothThemes(page, 'the editor on a real document');
    await shots(page, 'editor-real');
    await type_after(page, 'Install it', ' today');
    await until_status(page, '有未保存的更改');
    await page.keyboard.press('Control+s');
    await until_status(page, '已保存');
    assert.ok(readFileSync(path.join(root, 'real.md'), 'utf8').includes('as _usual_: today\r\n'));
  },

  // A file changed on disk after it was opened is not overwritten silently: the save asks; "取消" keeps the
  // other program's text and the edit; "覆盖保存" writes the edit.
  async stale(context) {
    const page = await open(context);
    await started(page);
    const root = await library_folder(page, 'stale.md');
    const file = path.join(root, 'stale.md');
    const doc = await invoke(page, 'read_document', { path: file });
    await restore(page, { path: doc.path, name: doc.name, body: doc.body, hash: doc.hash, is_new: false });
    await type_after(page, 'Original', ' mine');
    writeFileSync(file, '# Changed elsewhere\n');

    await page.keyboard.press('Control+s');
    await page.waitForSelector('.dialog-card');
    assert.match(await page.textContent('.dialog-card'), /文件已在别处被修改/);
    assert.match(await page.textContent('.dialog-card'), /「stale\.md」在打开后已被其他程序修改或删除。/);
    await checkBothThemes(page, 'the overwrite question');
    await shots(page, 'editor-overwrite');
    await page.click('.dialog-card .button:not(.danger)');
    await wait_for(page, () => !document.querySelector('.dialog-card'), 'the question closes');
    assert.equal(readFileSync(file, 'utf8'), '# Changed elsewhere\n');
    assert.equal(await status(page), '有未保存的更改');
    assert.equal(await page.locator('.notice').count(), 0, 'calling the save off is no failure');

    await page.keyboard.press('Control+s');
    await page.waitForSelector('.dialog-card');
    await page.click('.dialog-card .button.danger');
    await until_status(page, '已保存');
    assert.equal(readFileSync(file, 'utf8'), '# Stale\n\nOriginal mine\n');

    // The next save goes against the version now saved: no question.
    await type_after(page, 'Original mine', ' again');
    await page.keyboard.press('Control+s');
    await until_status(page, '已保存');
    assert.equal(readFileSync(file, 'utf8'), '# Stale\n\nOriginal mine again\n');
    assert.equal(await page.locator('.dialog-card').count(), 0);

    // The open document waits behind another view and takes none of its room.
    await page.click('.nav-item[data-view="ask"]');
    await page.waitForSelector('[data-focus="question"]');
    assert.equal(await page.locator('.editor-view').count(), 1);
    assert.ok(await page.locator('.editor-view').isHidden(), 'the editor is drawn under the ask view');
  },

  // A quit with a new document unsaved: the save-document question's "保存" asks where (the location dialog
  // over the question), saves, and the application quits.
  async 'quit-new'(context) {
    const page = await open(context);
    await started(page);
    const root = await library_folder(page);
    await restore(page, { path: `${root}/.draft-5b8f0a52-7c1e-4f7d-b0c3-2a9e6d4f1c80`, name: '未命名.md', body: '', hash: '', is_new: true });
    await page.keyboard.type('出发前写下的');
    await native('tray', 'nuv-quit');
    await page.waitForSelector('.dialog-card:has-text("保存文档？")');
    await page.click('.dialog-card .button.primary');
    await page.waitForSelector('.new-document-dialog');
    await page.locator('.new-document-dialog input').fill('出发');
    await page.click('.new-document-dialog .button.primary');
    assert.equal(await native('exited'), 0, 'the application did not end with code 0');
    assert.equal(readFileSync(path.join(root, '出发.md'), 'utf8'), '出发前写下的\n');
  },

  // First run of the restart: a new document typed in the editor, kept as a draft; the application then
  // ends without the question (as after a crash or a forced end).
  async 'restart-before'(context) {
    const page = await open(context);
    await started(page);
    const root = await library_folder(page);
    await restore(page, { path: `${root}/.draft-2f1d6c1e-3c55-4c1b-9d7e-0a4f0c6b7d21`, name: '未命名.md', body: '', hash: '', is_new: true });
    await page.click('.format-button[aria-label="一级标题"]');
    await page.keyboard.type('会议记录');
    await page.keyboard.press('Enter');
    await page.keyboard.type('第一条');
    await until(async () => (await invoke(page, 'list_drafts'))[0]?.body === '# 会议记录\n\n第一条\n', 'the typed text was not kept as a draft');
  },

  // Second run: the draft is offered back with its text; its first save asks where and under which name.
  async 'restart-after'(context) {
    const page = await open(context);
    await started(page);
    await offered(page);
    const root = await library_folder(page);
    assert.equal(await page.locator('.rich-content h1').textContent(), '会议记录');
    assert.match(await page.textContent('.rich-content'), /第一条/);

    await page.keyboard.press('Control+s');
    await page.waitForSelector('.new-document-dialog');
    await checkBothThemes(page, 'the new-document location dialog');
    await shots(page, 'editor-location');
    const name = page.locator('.new-document-dialog input');
    await name.fill('con');
    await page.click('.new-document-dialog .button.primary');
    await page.waitForSelector('.new-document-dialog .field-error');
    assert.equal((await page.textContent('.new-document-dialog .field-error')).trim(), '请输入有效的 Markdown 文件名');
    await name.fill('会议记录');
    await page.click('.new-document-dialog .button.primary');
    await wait_for(page, () => !document.querySelector('.new-document-dialog'), 'the dialog closes');
    await until_status(page, '已保存');
    const file = path.join(root, '会议记录.md');
    assert.equal(readFileSync(file, 'utf8'), '# 会议记录\n\n第一条\n');
    assert.equal(await page.textContent('.editor-view .view-heading'), '会议记录.md');
    assert.deepEqual(await invoke(page, 'list_drafts'), []);

    // A second new document of the same name is refused in the dialog; nothing is overwritten.
    await invoke(page, 'put_draft', {
      draft: { path: `${root}/.draft-7d0c2b9a-1e4f-4a55-8a7b-6c2d1f0e9b13`, name: '未命名.md', body: 'other\n', hash: '', is_new: true },
    });
    await page.click('.editor-actions .icon-button');
    await reopen(page);
    await started(page);
    await offered(page);
    await page.keyboard.press('Control+s');
    await page.waitForSelector('.new-document-dialog');
    await page.locator('.new-document-dialog input').fill('会议记录.md');
    await page.click('.new-document-dialog .button.primary');
    await page.waitForSelector('.new-document-dialog .field-error');
    assert.match(await page.textContent('.new-document-dialog .field-error'), /会议记录\.md/);
    assert.equal(readFileSync(file, 'utf8'), '# 会议记录\n\n第一条\n');
    assert.ok(existsSync(file));
  },

  // Third run, with the service refusing drafts: an edit that cannot be kept says so and stays unsaved.
  async 'restart-failing-drafts'(context) {
    const page = await open(context);
    await started(page);
    await offered(page);
    await page.locator('.rich-content').getByText('other').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' text');
    await page.waitForSelector('.notice');
    assert.equal((await page.textContent('.notice .notice-text, .notice')).includes('草稿保存失败：磁盘已满'), true);
    assert.equal(await status(page), '有未保存的更改');
  },
};

await runScenario(scenarios, scenario, LIMIT_MS, console.error);
process.exit(process.exitCode ?? 0);
