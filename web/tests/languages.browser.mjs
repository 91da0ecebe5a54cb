// The main views in each of the interface's other languages (browser mode, against the stand-in's web
// server): the ask view's home page and an answer, the search view with results and the files view show no
// text of theirs that the dictionaries translate left in Chinese, in their text, names, titles and
// placeholders. The stand-in's extract label counts too: the interface shows it in the language.
// Usage: node web/tests/languages.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is absent.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_case, signed_in, wait_until } from './standin_service.mjs';

const nuv = process.argv[2];
const dictionaries = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'src', 'lib', 'i18n', 'dictionaries');
const LANGUAGES = { en: 'en-US', 'zh-TW': 'zh-TW', ja: 'ja-JP', ko: 'ko-KR', es: 'es-ES' };

// The texts of `page` (visible text, accessible names, titles, placeholders) that are keys `untranslated`
// holds: each is a text the dictionary translates but the page shows as its key.
function left_in_chinese(page, untranslated) {
  return page.evaluate((keys) => {
    const owned = new Set(keys);
    const found = new Set();
    const shown = (element) => element.getClientRects().length > 0 && !element.closest('[hidden], [aria-hidden="true"]');
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      if (text && owned.has(text) && node.parentElement && shown(node.parentElement) && !node.parentElement.closest('script, style')) found.add(text);
    }
    for (const element of document.querySelectorAll('[aria-label], [title], [placeholder]')) {
      for (const name of ['aria-label', 'title', 'placeholder']) {
        const value = element.getAttribute(name)?.trim();
        if (value && owned.has(value)) found.add(`${name}=${value}`);
      }
    }
    return [...found];
  }, untranslated);
}

async function steps(browser, service, root) {
  const library = path.join(root, 'library');
  mkdirSync(library, { recursive: true });
  writeFileSync(path.join(library, 'plan.md'), '# Plan\n\nThe budget of the project is reviewed every month.\n');
  writeFileSync(path.join(library, 'notes.md'), '# Notes\n\nThe project started in spring; its budget grew.\n');
  await operation(service, 'add_root', { path: library });
  await wait_until(async () => (await operation(service, 'list_files', { scope: null })).length >= 2, 'the documents are indexed');
  const settings = await operation(service, 'get_settings');

  const problems = [];
  for (const [language, locale] of Object.entries(LANGUAGES)) {
    const dictionary = JSON.parse(readFileSync(path.join(dictionaries, `${language}.json`), 'utf8'));
    const untranslated = Object.entries(dictionary).filter(([key, value]) => /[\u3400-\u9fff]/.test(key) && value !== key && !key.includes('{value')).map(([key]) => key);
    await operation(service, 'save_settings', { settings: { ...settings, language }, answer_key: '', qip_key: '', mcp_credentials: {}, mineru_key: '' });
    const { context, page, problems: errors } = await signed_in(browser, service, { locale });
    try {
      await wait_for(page, (code) => document.documentElement.lang === code && document.querySelector('.nav-item'), `the interface shows ${language}`, language);
      const check = async (view) => {
        for (const text of await left_in_chinese(page, untranslated)) problems.push(`${language}, ${view}: ${text}`);
      };

      await page.click('.nav-item[data-view="ask"]');
      await page.waitForSelector('textarea[data-focus="question"]');
      await check('the ask view');
      // In a 600 px window (the drawer's layout) and a 720 px one (the sidebar's) the scope picker's label is
      // not cut.
      for (const width of [600, 720]) {
        await page.setViewportSize({ width, height: 800 });
        await wait_for(page, (narrow) => !!document.querySelector('.frame.narrow') === narrow, 'the layout follows the width', width < 680);
        const scope = await page.$eval('.composer .picker.scope .picker-text', (text) => ({ text: text.textContent, cut: text.scrollWidth > text.clientWidth + 1 }));
        if (scope.cut) problems.push(`${language}, the ask view at ${width} px: the scope label "${scope.text}" is cut`);
      }
      await page.setViewportSize({ width: 1200, height: 800 });
      await page.fill('textarea[data-focus="question"]', 'project budget');
      await page.keyboard.press('Enter');
      await wait_for(page, () => document.querySelector('.turn .answer-actions') && !document.querySelector('.send.stop'), 'the answer is written');
      await check('an answer');

      await page.click('.nav-item[data-view="search"]');
      await page.waitForSelector('input[data-focus="search"]');
      await page.fill('input[data-focus="search"]', 'budget');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-result-list] [role="option"]');
      await check('the search view with results');

      await page.click('.nav-item[data-view="files"]');
      await page.waitForSelector('.files-view');
      await check('the files view');
      assert.deepEqual(errors, [], `no page errors in ${language}`);
    } finally {
      await context.close();
    }
  }
  assert.deepEqual(problems, [], 'texts left in Chinese');
}

await run_case('languages.browser', nuv, 'the main views in each language show no text the dictionaries translate in Chinese', steps);
