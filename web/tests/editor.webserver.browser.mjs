// The editor in browser mode: the built interface in Chromium against the stand-in's web server. A stored
// draft of a library file is offered at the start, edited in the rich view and saved with Ctrl+S through
// "/web/operation"; the file on disk then holds the edit and the draft is gone.
// Usage: node web/tests/editor.webserver.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_case, wait_until } from './standin_service.mjs';

async function steps(browser, service, root) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  try {
    const library = path.join(root, 'library');
    mkdirSync(library, { recursive: true });
    const file = path.join(library, 'web.md');
    writeFileSync(file, '# Web\n\n- one\n- two\n\nA line.\n');
    await operation(service, 'add_root', { path: library });
    const doc = await wait_until(() => operation(service, 'read_document', { path: file }).catch(() => null), 'the file is indexed');
    await operation(service, 'put_draft', { draft: { path: doc.path, name: doc.name, body: doc.body, hash: doc.hash, is_new: false } });

    await page.goto(service.base);
    await page.fill('#web-code', service.code);
    await page.click('button[type="submit"]');
    await page.waitForSelector('.notice .button.primary');
    await page.click('.notice .button.primary');
    await page.waitForSelector('.editor-view:not([hidden]) .rich-content');
    await page.locator('.rich-content').getByText('A line.').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' More.');
    await page.keyboard.press('Control+s');
    await wait_for(page, () => document.querySelector('.editor-view .editor-status')?.textContent?.trim() === '已保存', 'the save ends');
    assert.equal(readFileSync(file, 'utf8'), '# Web\n\n- one\n- two\n\nA line. More.\n');
    assert.deepEqual(await operation(service, 'list_drafts'), []);
    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    await context.close();
  }
}

await run_case('editor.webserver.browser', process.argv[2], 'the editor in browser mode: a stored draft offered, edited and saved', steps);
