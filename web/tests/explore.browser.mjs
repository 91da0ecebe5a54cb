// The library's explore mode in browser mode, against the stand-in service's web server: the graph of a
// folder drawn (WebGL, the layout in a worker under the page's own policy), a document chosen through the
// search with its preview, a focus and back, the evidence of a link; axe light and dark over the mode and
// the drawer. Usage: node web/tests/explore.browser.mjs <path of the stand-in's nuv>. Skipped when Chromium is
// absent.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { checkBothThemes } from '../../tests/browser/axe.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { operation, run_case } from './standin_service.mjs';

const nuv = process.argv[2];
const VIEW = '.explore-view';
const PREVIEW = `${VIEW} .explore-preview`;

async function steps(browser, service, root) {
  const library = path.join(root, 'library');
  mkdirSync(library, { recursive: true });
  writeFileSync(path.join(library, 'budget plan.md'), '# Budget plan\n\nThe project budget plan sets spending; the quarterly review compares costs with the plan.\n');
  writeFileSync(path.join(library, 'budget review.md'), '# Budget review\n\nThe quarterly review of the project budget looks at spending and costs.\n');
  writeFileSync(path.join(library, 'garden.md'), '# Garden\n\nTomatoes and beans grow along the fence; water them every morning.\n');
  await operation(service, 'add_root', { path: library });

  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  // The layout's worker is made from a blob: a page policy that refused it would leave the graph unlaid.
  page.on('console', (message) => /Content Security Policy|Refused to/i.test(message.text()) && problems.push(message.text()));
  try {
    await page.goto(service.base);
    await page.fill('#web-code', service.code);
    await page.click('button[type="submit"]');
    await page.waitForSelector('.files-view .ui-row:has(.name:text-is("garden.md"))');
    await page.click('.library-modes .mode:text-is("探索模式")');
    await wait_for(page, () => document.querySelector('.explore-view .graph-canvas')?.getAttribute('data-layout') === 'settled' && !!document.querySelector('.explore-view .graph-canvas canvas'), 'the graph is laid out');
    assert.match(await page.textContent(`${VIEW} .counts`), /^3 个文档 · 1 条关联$/);
    assert.equal(await page.locator(`${VIEW} .graph-failure`).count(), 0, 'sigma draws in this browser');

    await page.fill(`${VIEW} .finder input`, 'budget plan');
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${PREVIEW} .title:text-is("budget plan.md")`);
    await page.waitForSelector(`${PREVIEW} .text`);
    await checkBothThemes(page, 'the explore mode in browser mode', { include: VIEW });

    await page.click(`${PREVIEW} .actions .button:has-text("查看局部")`);
    await page.waitForSelector(`${VIEW} .counts:text-is("局部关系")`);
    await page.click(`${VIEW} .moves .button:has-text("返回上一步")`);
    await page.waitForSelector(`${VIEW} .counts:text-is("3 个文档 · 1 条关联")`);

    await page.click(`${PREVIEW} .related li:first-child .button:has-text("依据")`);
    await page.waitForSelector(`${VIEW} .evidence-drawer .pair h4:text-is("原文对照 1")`);
    await checkBothThemes(page, 'the evidence drawer in browser mode', { include: `${VIEW} .evidence-drawer` });
    assert.deepEqual(problems, [], 'no page errors');
  } finally {
    await context.close();
  }
}

await run_case('explore.browser', nuv, 'browser mode: the explore graph drawn and laid out, search, preview, focus and back, evidence', steps);
