// The editor in browser mode: the built interface in Chromium against the stand-in's web server. A stored
// draft of a library file is offered at the start, edited in the rich view and saved with Ctrl+S through
// "/web/operation"; the file on disk then holds the edit and the draft is gone. Edits taken back to the
// saved text leave nothing unsaved; the caret keeps its place when the source view opens.
// Usage: node web/tests/editor.webserver.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { edit_library_file, operation, run_case } from './standin_service.mjs';

async function steps(browser, service, root) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  try {
    const file = await edit_library_file(page, service, root, 'web.md', '# Web\n\n- one\n- two\n\nA line.\n');
    await page.locator('.rich-content').getByText('A line.').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' More.');
    await page.keyboard.press('Control+s');
    await wait_for(page, () => document.querySelector('.editor-view .editor-status')?.textContent?.trim() === '已保存', 'the save ends');
    assert.equal(readFileSync(file, 'utf8'), '# Web\n\n- one\n- two\n\nA line. More.\n');
    assert.deepEqual(await operation(service, 'list_drafts'), []);

    // Edits taken back to the saved text leave nothing unsaved and no draft, in both views.
    const status = () => page.evaluate(() => document.querySelector('.editor-view .editor-status')?.textContent?.trim());
    await page.locator('.rich-content').getByText('A line. More.').click();
    await page.keyboard.press('End');
    await page.keyboard.type('xy');
    await wait_for(page, () => document.querySelector('.editor-view .editor-status')?.textContent?.trim() === '有未保存的更改', 'the edit is unsaved');
    await page.waitForTimeout(700);
    assert.equal((await operation(service, 'list_drafts')).length, 1, 'the edit is kept as a draft');
    await page.keyboard.press('Control+z');
    await wait_for(page, () => document.querySelector('.editor-view .editor-status')?.textContent?.trim() !== '有未保存的更改', 'undone to the saved text, nothing is unsaved');
    await page.waitForTimeout(700);
    assert.deepEqual(await operation(service, 'list_drafts'), [], 'the draft of the undone edit is gone');
    await page.click('.mode-button:has-text("源码")');
    await page.focus('.source-editor');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('z');
    assert.equal(await status(), '有未保存的更改');
    await page.keyboard.press('Backspace');
    assert.notEqual(await status(), '有未保存的更改', 'the source view taken back to the saved text');
    await page.click('.mode-button:has-text("富文本")');
    await page.waitForSelector('.editor-view .rich-content');

    // The caret keeps its place when the source view opens.
    await page.locator('.rich-content').getByText('A line. More.').click();
    await page.keyboard.press('Home');
    for (let i = 0; i < 'A line'.length; i += 1) await page.keyboard.press('ArrowRight');
    await page.click('.mode-button:has-text("源码")');
    await page.waitForSelector('.source-editor');
    const place = await page.evaluate(() => {
      const area = document.querySelector('.source-editor');
      return { focused: document.activeElement === area, at: area.selectionStart, end: area.selectionEnd, expected: area.value.indexOf('. More.') };
    });
    assert.deepEqual(place, { focused: true, at: place.expected, end: place.expected, expected: '# Web\n\n- one\n- two\n\nA line'.length });
    await page.click('.mode-button:has-text("富文本")');
    await page.waitForSelector('.editor-view .rich-content');

    // The link dialog takes the keys: its address is typed into its field, never into the document behind.
    await page.locator('.rich-content').getByText('A line. More.').click();
    await page.keyboard.press('End');
    await page.click('.format-button[aria-label="链接"]');
    await page.waitForSelector('.dialog-card');
    await page.keyboard.type('https://nuv.example/a');
    await page.keyboard.press('Enter');
    await wait_for(page, () => !document.querySelector('.dialog-card'), 'the link dialog closes');
    await page.keyboard.press('Control+s');
    await wait_for(page, () => document.querySelector('.editor-view .editor-status')?.textContent?.trim() === '已保存', 'the link is saved');
    assert.equal(readFileSync(file, 'utf8'), '# Web\n\n- one\n- two\n\nA line. More.https://nuv.example/a\n');
    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    await context.close();
  }
}

await run_case('editor.webserver.browser', process.argv[2], 'the editor in browser mode: a stored draft offered, edited and saved', steps);
