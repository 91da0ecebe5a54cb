// The answer model set in the settings dialog, against the loopback OpenAI-compatible test server: the model
// list read from it, the connection tested, the settings saved; then a question is answered by that model,
// streamed into the turn, and its citation opens the passage it was sent.
// Usage: node web/tests/model.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { checkBothThemes } from '../../tests/browser/axe.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_case, signed_in, sleep, start_model_server, wait_until } from './standin_service.mjs';

const nuv = process.argv[2];
const BOX = 'textarea[data-focus="question"]';

async function steps(browser, service, root) {
  const server = await start_model_server(nuv, root);
  const library = path.join(root, 'library');
  mkdirSync(library, { recursive: true });
  writeFileSync(path.join(library, 'ferns.md'), '# Ferns\n\nFerns grow in shade and keep their spores under the fronds.\n');
  await operation(service, 'add_root', { path: library });
  const { context, page, problems } = await signed_in(browser, service);
  try {
    await page.click('button.tool[title="设置"]');
    await page.click('.settings-nav-item[data-tab="models"]');
    await page.getByLabel('接口地址').first().fill(server.url);
    await page.locator('[data-key="answer"]').fill('good-key');
    // The model list comes from the server; one of its models is taken.
    await page.click('.settings-page button:has-text("获取模型列表")');
    await page.waitForSelector('.settings-page :text("alpha-small")');
    await page.fill('#answer-models', 'alpha-small');
    await page.locator('#answer-models').dispatchEvent('input');
    await page.click('.settings-page button:has-text("测试连接")');
    await page.waitForSelector('[data-test-outcome="answer"].settings-ok');
    assert.equal((await page.textContent('[data-test-outcome="answer"]')).trim(), '连接成功：模型 alpha-small 已回复');
    await checkBothThemes(page, 'the model page after a connection test', { include: '.settings-dialog' });
    await page.click('.settings-footer .button.primary');
    const settings = await wait_until(async () => {
      const stored = await operation(service, 'get_settings');
      return stored.answer?.url === server.url && stored;
    }, 'the settings are saved');
    assert.equal(settings.answer.model, 'alpha-small');
    assert.ok(settings.answer.has_key, 'the key is stored');
    await page.click('.settings-footer .button:not(.primary)');
    await wait_for(page, () => !document.querySelector('.settings-dialog'), 'the settings dialog closes');

    // A question goes to the model; its answer streams into the turn, its citation opens the passage.
    await page.click('.nav-item[data-view="ask"]');
    await page.waitForSelector(BOX);
    await page.fill(BOX, 'Where do ferns grow?');
    await page.click('button[aria-label="发送问题"]');
    await wait_for(page, () => /The answer rests on/.test(document.querySelector('.turn:last-child')?.textContent ?? ''), 'the answer streams in');
    await wait_for(page, () => document.querySelector('.turn:last-child .md-citation') && !document.querySelector('button[aria-label="停止生成"]'), 'the answer ends with its citation');
    const asked = server.requests().filter((r) => r.path === '/v1/chat/completions').at(-1);
    assert.ok(asked, 'the model was asked');
    assert.equal(asked.model, 'alpha-small');
    assert.match(asked.body, /Ferns grow in shade/, 'the passage went to the model');
    await page.locator('.turn:last-child .md-citation').first().click();
    await wait_for(page, () => document.querySelector('.source-preview .md-passage, .source-preview .line.in-passage'), 'the cited passage opens marked');
    assert.match(await page.textContent('.source-preview'), /Ferns grow in shade/);
    await checkBothThemes(page, 'a model answer with its cited passage', { include: '.source-preview' });
    await page.keyboard.press('Escape');
    assert.doesNotMatch(service.log(), /good-key/, 'the key is not logged');
    await sleep(0);
    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    await context.close();
    server.stop();
  }
}

await run_case('model.browser', nuv, 'browser mode: a model set in the settings, tested, asked, its answer streamed with a citation that opens its passage', steps);
