// The library's explore mode against the real application with the stand-in (started by
// src/app/tests/explore_page_test.cpp): the graph of the sample folder's documents, selecting one through
// the search and the canvas, its preview and related documents, focusing and going back, the evidence of a
// link with its passages, the strength, a reload that brings a new document, the session kept across view
// switches, the graph request cancelled when the view closes; axe-core light and dark; screenshots.
//   node explore_page.mjs <scenario>
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { runScenario } from './chromium.mjs';
import { checkBothThemes } from './axe.mjs';
import { LIMIT_MS, active_view, asked, invoke, logged_requests, native, open, reopen, save_settings, scenario, setup, started, until, wait_for } from './app_harness.mjs';

const VIEW = '.explore-view';
const CANVAS = `${VIEW} .graph-canvas`;
const PREVIEW = `${VIEW} .explore-preview`;
const DRAWER = `${VIEW} .evidence-drawer`;
const logged = (operation) => logged_requests().filter((op) => op.operation === operation).map((op) => op.args);

async function shot(page, name) {
  mkdirSync(setup.screenshots, { recursive: true });
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(setup.screenshots, `${name}.png`) });
}

// The sample folder (the one the first run adds), once the stand-in lists its documents.
async function sample_folder(page) {
  let folder = null;
  await until(async () => {
    const roots = await invoke(page, 'list_roots', {});
    const files = await invoke(page, 'list_files', {});
    folder = Array.isArray(roots) ? roots.find((r) => r.name === 'nuv-davo')?.path ?? null : null;
    return folder && Array.isArray(files) && files.filter((f) => f.path.startsWith(folder)).length >= 5;
  }, 'the sample documents are never indexed');
  return folder;
}

async function light_page(context, viewport) {
  const page = await open(context, viewport ? { viewport } : undefined);
  await started(page);
  await save_settings(page, { theme: 'light' });
  await reopen(page);
  await started(page);
  return page;
}

// The explore mode of the sample folder, its graph laid out.
async function explore(page) {
  await page.click('.folder-tree .ui-row:has(.root-name:text-is("nuv-davo"))');
  await page.click('.library-modes .mode:text-is("探索模式")');
  await wait_for(page, () => document.querySelector('.explore-view')?.getAttribute('data-state') === 'ready' && !!document.querySelector('.explore-view .counts'), 'the explore mode shows its graph');
  await laid_out(page);
}

const laid_out = (page) =>
  wait_for(page, () => document.querySelector('.explore-view .graph-canvas')?.getAttribute('data-layout') === 'settled' && !!document.querySelector('.explore-view .graph-canvas canvas'), 'the layout settles');

const counts = (page) => page.textContent(`${VIEW} .counts`).then((t) => t.trim());

async function find(page, text) {
  await page.fill(`${VIEW} .finder input`, text);
  await page.keyboard.press('Enter');
  await page.waitForSelector(`${PREVIEW} .title:text-is("${text}")`);
}

const scenarios = {
  async explore(context) {
    const page = await light_page(context);
    const folder = await sample_folder(page);
    await explore(page);

    // The overview and the graph were asked together, the graph under a request id of its own.
    const [overview] = logged('explore_overview');
    assert.deepEqual(overview, { scope: folder, query: '', visible: [] });
    const [graph] = logged('explore_graph');
    assert.equal(graph.scope, folder);
    assert.match(graph.request_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.match(await counts(page), /^5 个文档 · \d+ 条关联$/);
    assert.equal((await page.textContent(`${VIEW} .note`)).trim(), '内容相似');
    assert.equal(await page.locator(`${VIEW} .graph-failure`).count(), 0, 'sigma draws in this browser');

    // The search lists the documents whose names hold the text; none gives its note; Escape clears it.
    await page.fill(`${VIEW} .finder input`, 'ZZZ');
    await page.waitForSelector(`${VIEW} .matches .none:text-is("没有匹配的文件")`);
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue(`${VIEW} .finder input`), '');
    await page.fill(`${VIEW} .finder input`, 'budget');
    assert.deepEqual((await page.locator(`${VIEW} .matches .name`).allTextContents()).sort(), ['budget plan.md', 'budget review.md']);

    // Enter and Escape that end an input method's composition choose nothing and keep the text.
    for (const key of ['Enter', 'Escape']) await page.dispatchEvent(`${VIEW} .finder input`, 'keydown', { key, isComposing: true });
    assert.equal(await page.inputValue(`${VIEW} .finder input`), 'budget');
    assert.equal(await page.locator(PREVIEW).count(), 0, 'nothing is chosen while composing');
    // The matches are options and nothing else (no control inside one); the arrow keys walk them, named to a
    // screen reader by the box's active descendant, and Enter opens the one chosen.
    assert.equal(await page.locator(`${VIEW} .matches [role="option"] button, ${VIEW} .matches [role="option"] a`).count(), 0);
    const names = await page.locator(`${VIEW} .matches [role="option"] .name`).allTextContents();
    const active = () => page.evaluate((v) => {
      const box = document.querySelector(`${v} .finder input`);
      const id = box.getAttribute('aria-activedescendant');
      const option = id ? document.getElementById(id) : null;
      return option?.getAttribute('aria-selected') === 'true' ? option.querySelector('.name').textContent : null;
    }, VIEW);
    assert.equal(await active(), names[0]);
    await page.keyboard.press('ArrowDown');
    assert.equal(await active(), names[1]);
    await page.keyboard.press('ArrowDown');
    assert.equal(await active(), names[0], 'the arrows wrap around');
    await page.keyboard.press('ArrowUp');
    assert.equal(await active(), names[1]);
    await page.keyboard.press('ArrowUp');
    // Enter chooses the match the arrows left: it is selected, its preview reads the document, its related
    // documents show.
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${PREVIEW} .title`);
    const chosen = (await page.textContent(`${PREVIEW} .title`)).trim();
    assert.equal(chosen, names[0]);
    await page.waitForSelector(`${PREVIEW} .text`);
    assert.match(await page.textContent(`${PREVIEW} .text`), /budget/i);
    // The excerpt scrolls in its box: the box is a named stop of the keyboard.
    assert.deepEqual(await page.evaluate((p) => {
      const box = document.querySelector(`${p} .excerpt`);
      box.focus();
      return [document.activeElement === box, box.getAttribute('role'), box.getAttribute('aria-label')];
    }, PREVIEW), [true, 'region', '原文摘录']);
    assert.ok(logged('read_document').some((a) => a.path.endsWith(chosen)));
    const related = await page.locator(`${PREVIEW} .related li`).count();
    assert.ok(related >= 1, 'the chosen document has related documents');
    assert.equal((await page.textContent(`${PREVIEW} .related-head .count`)).trim(), String(related));
    await checkBothThemes(page, 'the explore mode with a preview', { include: VIEW });
    await shot(page, 'explore-light-wide');

    // At 700 px the workspace beside the sidebar has no room for the graph and the preview side by side: the
    // preview goes under the graph, and both stay inside the view.
    const full = page.viewportSize();
    await page.setViewportSize({ width: 700, height: full.height });
    await wait_for(page, (v) => document.querySelector(`${v} .graph-area`).getBoundingClientRect().width > 300, 'the graph has room at 700 px', VIEW);
    const placed = await page.evaluate(({ v, p }) => {
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      const [view, graph, preview] = [box(v), box(`${v} .graph-area`), box(p)];
      return { below: preview.top >= graph.bottom - 1, inside: graph.left >= view.left - 1 && graph.right <= view.right + 1 && graph.bottom <= view.bottom + 1 && preview.bottom <= view.bottom + 1, graph: graph.height };
    }, { v: VIEW, p: PREVIEW });
    assert.ok(placed.below && placed.inside && placed.graph >= 150, `the explore layout at 700 px: ${JSON.stringify(placed)}`);
    await shot(page, 'explore-light-700');
    await page.setViewportSize(full);

    // The located document stands at the canvas's centre: a double click there focuses it.
    await page.waitForTimeout(500);
    const box = await page.locator(CANVAS).boundingBox();
    // The pointer comes over it as a user's would: the document is hovered and its name shows.
    await page.mouse.move(box.x + box.width / 2 - 20, box.y + box.height / 2);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 4 });
    await page.waitForSelector(`${CANVAS} .graph-tooltip:text-is("${chosen}")`);
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForSelector(`${VIEW} .counts:text-is("局部关系")`);
    assert.equal((await page.textContent(`${PREVIEW} .title`)).trim(), chosen);
    // The documents moved away from the still pointer: no name stays hovered (it would keep its tooltip and
    // its links drawn out wherever the pointer went next).
    assert.equal(await page.locator(`${CANVAS} .graph-tooltip`).count(), 0, 'the new graph has no hovered document');
    assert.equal(await page.isDisabled(`${PREVIEW} .actions .button:has-text("查看局部")`), true, 'the center cannot be focused again');
    await laid_out(page);

    // Another document of the local view, through its related row, then "查看局部": two steps of history.
    await page.click(`${PREVIEW} .related li:first-child .other`);
    const other = (await page.textContent(`${PREVIEW} .title`)).trim();
    assert.notEqual(other, chosen);
    await page.click(`${PREVIEW} .actions .button:has-text("查看局部")`);
    await wait_for(page, () => document.querySelector('.explore-view .explore-preview .actions .button:nth-child(2)')?.disabled === true, 'the other document is the center');
    await page.click(`${VIEW} .moves .button:has-text("返回上一步")`);
    await page.waitForSelector(`${PREVIEW} .title:text-is("${other}")`);
    await page.click(`${VIEW} .moves .button:has-text("返回上一步")`);
    await wait_for(page, () => /^5 个文档/.test(document.querySelector('.explore-view .counts')?.textContent ?? ''), 'back to the overview');
    assert.equal((await page.textContent(`${PREVIEW} .title`)).trim(), chosen, 'the overview state comes back with its selection');
    assert.equal(await page.locator(`${VIEW} .moves .button`).count(), 0, 'the moves show only in a local view');

    // The evidence of a link: its pairs of passages with the shared terms marked.
    await page.click(`${PREVIEW} .related li:first-child .button:has-text("依据")`);
    await page.waitForSelector(`${DRAWER} .caption:text-is("根据共同词语关联，请结合原文判断。")`);
    await page.waitForSelector(`${DRAWER} .pair h4:text-is("原文对照 1")`);
    assert.ok((await page.locator(`${DRAWER} mark`).count()) > 0, 'the shared terms are marked');
    assert.match(await page.textContent(`${DRAWER} .passage-lines >> nth=0`), /^第 \d+ 行 \d+ 列 → 第 \d+ 行 \d+ 列/);
    const [evidence] = logged('explore_evidence');
    assert.equal(evidence.scope, folder);
    assert.equal(evidence.snapshot, (await invoke(page, 'explore_graph', { scope: folder, requestId: 'check' })).snapshot);
    await checkBothThemes(page, 'the evidence drawer', { include: DRAWER });
    await shot(page, 'explore-drawer-light-wide');
    // From the keyboard: the drawer takes the focus, Escape closes it and gives the focus back.
    await page.keyboard.press('Escape');
    await page.waitForSelector(DRAWER, { state: 'detached' });
    const opener = `${PREVIEW} .related li:first-child .button:has-text("依据")`;
    await page.focus(opener);
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${DRAWER} .pair h4:text-is("原文对照 1")`);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('evidence-drawer')), true, 'the drawer has the focus');
    await page.keyboard.press('Escape');
    await page.waitForSelector(DRAWER, { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), '依据', 'the focus is back on the button');
    await page.click(opener);
    await page.waitForSelector(`${DRAWER} .pair h4:text-is("原文对照 1")`);

    // "打开文档" in the drawer opens the passage's document with the pair's terms marked.
    await page.click(`${DRAWER} .passage >> nth=0 >> .button:has-text("打开文档")`);
    await until(async () => (await active_view(page)) === 'files', 'the document view opens');
    await wait_for(page, () => document.querySelectorAll('.content mark').length > 0, 'the document shows the terms marked');

    // Back in the library, the explore mode shows its stored graph at once and reloads it in the background.
    const graphs_before = asked('explore_graph');
    await page.click('.folder-tree .ui-row:has(.root-name:text-is("nuv-davo"))');
    await page.waitForSelector(`${CANVAS} canvas`);
    await until(async () => asked('explore_graph') > graphs_before, 'the graph is loaded again');
    assert.equal((await page.textContent(`${PREVIEW} .title`)).trim(), chosen, 'the selection is kept');

    // A strength above every score of the document's links leaves it no related document.
    await page.locator(`${VIEW} .strength input`).fill('0.8');
    await page.waitForSelector(`${PREVIEW} .muted:text-is("当前强度下没有关联文档")`);
    assert.equal((await page.textContent(`${PREVIEW} .related-head .count`)).trim(), '0');
    await page.locator(`${VIEW} .strength input`).fill('0.08');

    // A new document: the reload builds the graph again and says so.
    writeFileSync(path.join(folder, 'budget forecast.md'), '# Budget forecast\n\nThe budget forecast for the project follows the quarterly review of spending and costs.\n');
    await invoke(page, 'refresh_root', { path: folder });
    await native('emit', 'main', 'data-changed', null);
    await page.waitForSelector(`${VIEW} .update:text-is("文件已更新，关联已刷新。")`);
    await wait_for(page, () => /^6 个文档/.test(document.querySelector('.explore-view .counts')?.textContent ?? ''), 'the new document shows');
    await laid_out(page);

    // The files mode keeps its place; the modes switch back and forth.
    await page.click('.library-modes .mode:text-is("文件")');
    await page.waitForSelector('.files-view .ui-row:has(.name:text-is("plans"))');
    await page.click('.library-modes .mode:text-is("探索模式")');
    await page.waitForSelector(`${CANVAS} canvas`);
    await laid_out(page);

    // A double click on a document while no preview is open, its clicks as far apart as a user's: were the
    // preview opened at the first click, the canvas would narrow and the document move from under the pointer
    // (or the preview cover it) before the second. It is focused; a single click still selects it.
    await find(page, chosen);
    await page.waitForTimeout(500);
    await page.click(`${PREVIEW} [aria-label="关闭预览"]`);
    await page.waitForSelector(PREVIEW, { state: 'detached' });
    await page.waitForTimeout(300);
    const wide = await page.locator(CANVAS).boundingBox();
    const middle = [wide.x + wide.width / 2, wide.y + wide.height / 2];
    await page.mouse.click(...middle);
    await page.waitForSelector(`${PREVIEW} .title:text-is("${chosen}")`);
    await page.click(`${PREVIEW} [aria-label="关闭预览"]`);
    await page.waitForSelector(PREVIEW, { state: 'detached' });
    await page.waitForTimeout(300);
    await page.mouse.click(...middle);
    await page.waitForTimeout(150);
    await page.mouse.click(...middle);
    await page.waitForSelector(`${VIEW} .counts:text-is("局部关系")`);
    assert.equal((await page.textContent(`${PREVIEW} .title`)).trim(), chosen);
    // No page error, and nothing the page's policy refused (the layout's worker comes from a blob).
    assert.deepEqual(page.consoleLog.filter((l) => l.startsWith('page error') || /Content Security Policy|Refused to/i.test(l)), []);
  },

  // Leaving the view while the graph is computed cancels it at the service with its request id.
  async cancel(context) {
    const page = await light_page(context);
    await sample_folder(page);
    await page.click('.folder-tree .ui-row:has(.root-name:text-is("nuv-davo"))');
    await page.click('.library-modes .mode:text-is("探索模式")');
    await page.waitForSelector(`${VIEW} .status:has-text("正在生成关系图…")`);
    await until(async () => logged('explore_graph').length === 1, 'the graph is asked for');
    const id = logged('explore_graph')[0].request_id;
    await page.click('.nav-item[data-view="ask"]');
    await until(async () => logged('cancel_query').some((a) => a.id === id), 'the graph request is cancelled');
  },

  // A graph request that fails shows its text with "重试", which loads again.
  async failure(context) {
    const page = await light_page(context);
    await sample_folder(page);
    await page.click('.folder-tree .ui-row:has(.root-name:text-is("nuv-davo"))');
    await page.click('.library-modes .mode:text-is("探索模式")');
    await page.waitForSelector(`${VIEW}[data-state="failed"] [role="alert"]:has-text("图谱计算失败")`);
    await checkBothThemes(page, 'the failed explore mode', { include: VIEW });
    const before = asked('explore_graph');
    await page.click(`${VIEW} .button:has-text("重试")`);
    await until(async () => asked('explore_graph') > before, 'the retry asks again');
  },

  async screenshots(context) {
    for (const theme of ['light', 'dark']) {
      for (const [width, viewport] of [['wide', { width: 1280, height: 800 }], ['narrow', { width: 640, height: 860 }]]) {
        const page = await open(context, { viewport });
        await started(page);
        await save_settings(page, { theme });
        await reopen(page);
        await started(page);
        await sample_folder(page);
        if (width === 'narrow') {
          await page.click('.header .icon-button[aria-expanded]');
        }
        await page.click('.folder-tree .ui-row:has(.root-name:text-is("nuv-davo"))');
        if (width === 'narrow') await page.keyboard.press('Escape');
        await page.click('.library-modes .mode:text-is("探索模式")');
        await wait_for(page, () => !!document.querySelector('.explore-view .counts'), 'the graph shows');
        await laid_out(page);
        await find(page, 'budget plan.md');
        await page.waitForSelector(`${PREVIEW} .text`);
        await shot(page, `explore-${theme}-${width}`);
        await page.click(`${PREVIEW} .related li:first-child .button:has-text("依据")`);
        await page.waitForSelector(`${DRAWER} .pair`);
        await shot(page, `explore-drawer-${theme}-${width}`);
        await page.close();
      }
    }
  },
};

await runScenario(scenarios, scenario, LIMIT_MS, console.error);
process.exit(process.exitCode ?? 0);
