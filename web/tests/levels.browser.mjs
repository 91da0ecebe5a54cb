// The reading levels in browser mode: the built interface in Chromium against the stand-in's web server. A
// library file opened in the editor is folded through "/web/operation"; the reader comes from the same server
// in a frame sandboxed without allow-same-origin, so its origin is opaque and it reaches nothing of the page.
// Usage: node web/tests/levels.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import assert from 'node:assert/strict';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { edit_library_file, run_case } from './standin_service.mjs';
import { assert_frame_apart, what_frame_reaches } from '../../tests/browser/sandbox_probe.mjs';

async function steps(browser, service, root) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  const log = [];
  page.on('console', (message) => log.push(`${message.type()}: ${message.text()}`));
  try {
    await edit_library_file(page, service, root, 'levels.md', '# Levels\n\nThe first part. It goes on.\n\n## More\n\n- one item\n  - a nested item\n- two items\n');

    await page.click('.editor-view .levels-toggle');
    await wait_for(page, () => document.querySelector('.levels-panel')?.getAttribute('data-ready') === 'true', 'the reader is ready').catch(
      (error) => {
        throw new Error(`${error.message} (page log:\n${log.join('\n')})`);
      },
    );
    assert.equal(await page.getAttribute('iframe.levels-frame', 'sandbox'), 'allow-scripts');
    const src = await page.getAttribute('iframe.levels-frame', 'src');
    assert.equal(new URL(src, service.base).pathname, '/reader/index.html');
    const reader = await (await page.$('iframe.levels-frame')).contentFrame();
    // Nothing of the page, and none of the service's operations with the session's access code.
    assert_frame_apart(await what_frame_reaches(reader, new URL(service.base).origin), assert);

    const levels = page.frameLocator('iframe.levels-frame');
    assert.equal(await levels.locator('.level[aria-pressed="true"]').textContent(), '简述');
    await levels.locator('.level:has-text("全文")').click();
    assert.match(await levels.locator('.content').innerText(), /It goes on\./);
    assert.deepEqual(await levels.locator('.content .doc > ul > li > ul > li').allInnerTexts(), ['a nested item']);
    await levels.locator('.level:has-text("卡片")').click();
    assert.ok((await levels.locator('.card').count()) > 0);

    await page.click('.editor-view .levels-toggle');
    await wait_for(page, () => !document.querySelector('iframe.levels-frame'), 'the reader closes');
    assert.equal(await page.locator('.rich-editor').isVisible(), true);
    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    await context.close();
  }
}

await run_case('levels.browser', process.argv[2], 'the reading levels in browser mode: fold, the sandboxed reader, levels, close', steps);
