// The ask view in browser mode: the built interface in Chromium against the stand-in's web server. A question
// about a folder's documents gets the answer with its citations, a citation opens its passage, a stopped
// question stays stopped, the conversation list renames its conversation, and the help assistant's new
// conversation is one about the files.
// Usage: node web/tests/ask.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { checkBothThemes } from '../../tests/browser/axe.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_case, wait_until } from './standin_service.mjs';

const nuv = process.argv[2];
const BOX = 'textarea[data-focus="question"]';

async function steps(browser, service, root) {
  const library = path.join(root, 'library');
  mkdirSync(library, { recursive: true });
  writeFileSync(path.join(library, 'plan.md'), '# Plan\n\nThe budget of the project is reviewed every month.\n\n项目预算每月复核。\n');
  writeFileSync(path.join(library, 'notes.md'), '# Notes\n\nThe project started in spring; its budget grew.\n');
  await operation(service, 'add_root', { path: library });
  await wait_until(async () => (await operation(service, 'list_files', { scope: null })).length >= 2, 'the documents are indexed');

  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'zh-CN' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  try {
    await page.goto(service.base);
    await page.waitForSelector('#web-code');
    await page.fill('#web-code', service.code);
    await page.click('button[type="submit"]');
    await page.waitForSelector('.nav-item');
    await page.click('.nav-item[data-view="ask"]');
    await page.waitForSelector(BOX);

    await page.fill(BOX, 'project budget');
    await page.click('button[aria-label="发送问题"]');
    await wait_for(page, () => document.querySelector('.turn .md-citation') && !document.querySelector('button[aria-label="停止生成"]'), 'the answer shows its citations');
    await checkBothThemes(page, 'the ask view in browser mode');
    await page.locator('.turn .md-citation').first().click();
    await wait_for(page, () => document.querySelector('.source-preview .md-passage, .source-preview .line.in-passage'), 'the cited passage opens marked');
    await page.keyboard.press('Escape');

    // A file referenced with "@" leaves one blank where its name stood, also when a blank is typed next.
    for (const [typed, after] of [['see @plan', ' now'], ['see @plan now', '']]) {
      await page.fill(BOX, '');
      await page.type(BOX, typed);
      if (typed.endsWith(' now')) {
        await page.keyboard.press('Escape');
        for (let i = 0; i < 4; i += 1) await page.keyboard.press('ArrowLeft');
        await page.keyboard.type(' ');
        await page.keyboard.press('Backspace');
      }
      await page.waitForSelector('.mentions .mention');
      await page.keyboard.press('Enter');
      await wait_for(page, () => !document.querySelector('.mentions'), 'the mention list closes');
      await page.keyboard.type(after);
      assert.equal(await page.inputValue(BOX), 'see now', `after referencing from ${JSON.stringify(typed)}`);
      await page.click('.chip-remove');
    }

    // Rename from the conversation list of a new conversation's home page.
    await page.click('button:has-text("新对话")');
    await page.waitForSelector('.history .row');
    await page.click('.history .row .options');
    await page.click('.menu-item:has-text("重命名")');
    await page.fill('#rename-title', 'Budget');
    await page.click('.dialog-card button:has-text("保存")');
    await page.waitForSelector('.history .row .title:text-is("Budget")');
    const [conversation] = await operation(service, 'list_conversations');
    assert.equal(conversation.title, 'Budget');

    // The help assistant's "新对话" starts a conversation about the files again (Ctrl+N keeps the mode).
    await page.click('button:has-text("NUV Davo 助手")');
    await page.fill(BOX, '怎么添加文件夹？');
    await page.keyboard.press('Enter');
    // Without a model the help is answered by an extract of the built-in help.
    // Ctrl+N starts nothing while an answer runs, so the answer is waited for to its end.
    await wait_for(page, () => document.querySelector('.turn:last-child')?.textContent?.includes('以下为帮助文档中与问题最相关的段落') && !document.querySelector('button[aria-label="停止生成"]'), 'the help extract is shown');
    await page.keyboard.press('Control+n');
    await wait_for(page, () => document.querySelector('.greeting')?.textContent === 'NUV Davo 助手', 'Ctrl+N keeps the help assistant');
    await page.fill(BOX, '怎么配置模型？');
    await page.keyboard.press('Enter');
    await wait_for(page, () => document.querySelectorAll('.turn').length === 1 && document.querySelector('.turn')?.textContent?.includes('以下为帮助文档中与问题最相关的段落'), 'the second help question is answered');
    await page.click('button:has-text("新对话")');
    await wait_for(page, () => document.querySelector('.greeting')?.textContent === '向你的文件提问', 'the home page about the files shows');
    assert.equal(await page.getAttribute(BOX, 'placeholder'), '向你的文件提问，输入 @ 引用文件…');
    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    await context.close();
  }
}

await run_case('ask.browser', nuv, 'browser mode: a question answered with citations that open their passages; a conversation renamed', steps);
