// The reading levels in browser mode: the built interface in Chromium against the stand-in's web server. A
// library file opened in the editor is folded through "/web/operation"; the reader comes from the same server
// in a frame sandboxed without allow-same-origin, so its origin is opaque and it reaches nothing of the page.
// Usage: node web/tests/levels.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_case, wait_until } from './standin_service.mjs';

async function steps(browser, service, root) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  const log = [];
  page.on('console', (message) => log.push(`${message.type()}: ${message.text()}`));
  try {
    const library = path.join(root, 'library');
    mkdirSync(library, { recursive: true });
    const file = path.join(library, 'levels.md');
    writeFileSync(file, '# Levels\n\nThe first part. It goes on.\n\n## More\n\n- one item\n- two items\n');
    await operation(service, 'add_root', { path: library });
    const doc = await wait_until(() => operation(service, 'read_document', { path: file }).catch(() => null), 'the file is indexed');
    await operation(service, 'put_draft', { draft: { path: doc.path, name: doc.name, body: doc.body, hash: doc.hash, is_new: false } });

    await page.goto(service.base);
    await page.fill('#web-code', service.code);
    await page.click('button[type="submit"]');
    await page.waitForSelector('.notice .button.primary');
    await page.click('.notice .button.primary');
    await page.waitForSelector('.editor-view:not([hidden]) .rich-content');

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
    const seen = await reader.evaluate(() => {
      const tries = { origin: window.origin };
      for (const [name, run] of [
        ['parent_document', () => typeof window.parent.document],
        ['storage', () => typeof window.localStorage],
      ]) {
        try {
          tries[name] = `reached: ${run()}`;
        } catch (error) {
          tries[name] = `refused: ${error.name}`;
        }
      }
      return tries;
    });
    assert.equal(seen.origin, 'null');
    assert.match(seen.parent_document, /^refused/);
    assert.match(seen.storage, /^refused/);
    // The session's access code stays with the page: the reader cannot fetch the service's operations.
    const fetched = await reader.evaluate(
      (base) => fetch(`${base}/web/operation`, { method: 'POST', body: '{}' }).then(() => 'fetched', (error) => `refused: ${error.name}`),
      new URL(service.base).origin,
    );
    assert.match(fetched, /^refused/);

    const levels = page.frameLocator('iframe.levels-frame');
    assert.equal(await levels.locator('.level[aria-pressed="true"]').textContent(), '简述');
    await levels.locator('.level:has-text("全文")').click();
    assert.match(await levels.locator('.content').innerText(), /It goes on\./);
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
