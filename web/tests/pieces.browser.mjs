// The shared interface pieces (web/src/lib/ui, markdown, readers) on their development page in Chromium:
// keyboard behaviour, what the Markdown renderer lets through, the readers, and axe-core in the light and
// the dark theme. With --bench it also measures the long tasks (over 50 ms, the Long Tasks API) of a 20 MB
// text, a 200 KB Markdown document and a list of 20,000 rows; figures are printed, never asserted.
// NUV_PIECES_SHOTS=<folder> keeps screenshots of every piece, light and dark, wide and narrow.
// Skipped when Chromium is absent.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { now, open_page, run_built_page, scroll_through, summary, tasks_since } from './built_page.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { main_thread_tasks, TASK_TRACE } from './trace.mjs';
import { checkBothThemes } from '../../tests/browser/axe.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const bench = process.argv.includes('--bench');
const shots = process.env.NUV_PIECES_SHOTS;

async function open(browser, base, piece, { viewport = { width: 1100, height: 800 }, theme = 'light' } = {}) {
  const opened = await open_page(browser, `${base}?piece=${piece}&theme=${theme}`, { viewport });
  await opened.page.waitForSelector('.harness');
  return opened;
}

const logged = (page, line) => wait_for(page, (l) => window.__log.includes(l), `the page logs "${line}"`, line);
const log_has = (page, line) => page.evaluate((l) => window.__log.includes(l), line);
const active_text = (page) => page.evaluate(() => document.getElementById(document.activeElement.getAttribute('aria-activedescendant'))?.textContent ?? null);

async function screenshots(browser, base, piece, prepare = async () => undefined) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  for (const theme of ['light', 'dark']) {
    for (const [width, height, size] of [[1100, 800, 'wide'], [420, 800, 'narrow']]) {
      const { context, page } = await open(browser, base, piece, { viewport: { width, height }, theme });
      await prepare(page);
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(shots, `${piece}-${theme}-${size}.png`) });
      await context.close();
    }
  }
}

const cases = {
  async 'dialog, menu, tabs, tooltip and fields by keyboard, light and dark'(browser, base) {
    const { context, page } = await open(browser, base, 'primitives');
    // A long path keeps its end: "…" stands right before the rest, and the rest ends at the box's end.
    await wait_for(page, () => document.querySelector('.path-box .path-text')?.textContent.startsWith('…'), 'the long path is cut at its start');
    const cut = await page.evaluate(() => {
      const text = document.querySelector('.path-box .path-text');
      const range = document.createRange();
      range.selectNodeContents(text);
      return { shown: text.textContent, overflow: text.scrollWidth - text.clientWidth, gap: text.getBoundingClientRect().right - range.getBoundingClientRect().right };
    });
    assert.match(cut.shown, /^….*\/季度计划$/);
    assert.ok(cut.overflow <= 0 && Math.abs(cut.gap) < 1.5, JSON.stringify(cut));
    await checkBothThemes(page, 'the primitives');
    // Dialog: opens from the keyboard, holds the focus, closes on Escape with the focus back.
    await page.focus('text=Open dialog');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialog-card');
    assert.ok(await page.evaluate(() => document.querySelector('.dialog-card').contains(document.activeElement)), 'focus moves into the dialog');
    assert.equal(await page.getAttribute('.dialog-card', 'role'), 'dialog');
    assert.ok(await page.evaluate(() => document.querySelector('.dialog-card').getAttribute('aria-labelledby')), 'the dialog is named by its title');
    for (let i = 0; i < 6; i += 1) await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => document.querySelector('.dialog-card').contains(document.activeElement)), 'Tab stays inside the dialog');
    // Shift+Tab on the first control goes round to the last, also as WebKitGTK names that key ("Unidentified", code "Tab").
    for (const key of ['Tab', 'Unidentified']) {
      const moved = await page.evaluate((key) => {
        const card = document.querySelector('.dialog-card');
        const first = card.querySelector('button:not([disabled]), input:not([disabled])');
        first.focus();
        first.dispatchEvent(new KeyboardEvent('keydown', { key, code: 'Tab', keyCode: 9, shiftKey: true, bubbles: true, cancelable: true }));
        return document.activeElement !== first && card.contains(document.activeElement);
      }, key);
      assert.ok(moved, `Shift+Tab (key "${key}") on the first control goes round to the last`);
    }
    await checkBothThemes(page, 'the open dialog');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.dialog-card'), 'Escape closes the dialog');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Open dialog', 'focus returns to the button');
    // Menu: Enter opens it, the arrows move, Enter chooses; the separator is skipped.
    await page.focus('text=Menu');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.menu-content');
    await checkBothThemes(page, 'the open menu');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await logged(page, 'menu delete');
    await wait_for(page, () => !document.querySelector('.menu-content'), 'the menu closes');
    // Tab leaves an open menu closed, also when its button is the page's last control (all others out of the Tab order for a moment).
    const only_menu_button = (on) => page.evaluate((on) => {
      for (const e of document.querySelectorAll(on ? 'button, input, select, textarea, a[href], [tabindex="0"]' : '[data-tab-before]')) {
        if (on && e.matches('[aria-haspopup="menu"]') && e.textContent.trim() === 'Menu') continue;
        if (on) { e.dataset.tabBefore = e.getAttribute('tabindex') ?? 'none'; e.setAttribute('tabindex', '-1'); }
        else { if (e.dataset.tabBefore === 'none') e.removeAttribute('tabindex'); else e.setAttribute('tabindex', e.dataset.tabBefore); delete e.dataset.tabBefore; }
      }
    }, on);
    for (const last of [false, true]) {
      if (last) await only_menu_button(true);
      await page.focus('button[aria-haspopup="menu"]:text-is("Menu")');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.menu-content');
      await page.keyboard.press('Tab');
      await wait_for(page, () => !document.querySelector('.menu-content'), 'Tab closes the menu', last);
      if (last) await only_menu_button(false);
    }
    // Tabs: the arrows choose, skipping a disabled tab.
    await page.click('.ui-tab:has-text("One")');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.textContent('.ui-tab-panel:not([hidden]) .panel'), 'Panel two');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Four');
    await page.keyboard.press('End');
    await page.keyboard.press('Home');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'One');
    // Tooltip: shown on keyboard focus, named the same as the button.
    await page.focus('text=Danger');
    await page.keyboard.press('Tab');
    await page.waitForSelector('.ui-tooltip');
    assert.equal((await page.textContent('.ui-tooltip')).trim(), 'Settings');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Settings');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.ui-tooltip'), 'Escape hides the tooltip');
    // Pressing the button hides its tooltip (what it opens is not drawn under it) until the pointer leaves.
    await page.hover('[aria-label="Settings"]');
    await page.waitForSelector('.ui-tooltip');
    await page.click('[aria-label="Settings"]');
    await wait_for(page, () => !document.querySelector('.ui-tooltip'), 'the press hides the tooltip');
    await page.mouse.move(...(await page.locator('[aria-label="Settings"]').boundingBox().then((b) => [b.x + b.width / 2 + 1, b.y + b.height / 2])));
    await page.waitForTimeout(700);
    assert.equal(await page.locator('.ui-tooltip').count(), 0, 'the tooltip stays hidden while the pointer rests on the button');
    await page.mouse.move(0, 0);
    await page.hover('[aria-label="Settings"]');
    await page.waitForSelector('.ui-tooltip');
    await page.mouse.move(0, 0);
    // Fields: label, hint and error are tied to the input.
    const described = await page.evaluate(() => [...document.querySelectorAll('.field-input')].map((i) => [i.labels[0]?.textContent, i.getAttribute('aria-invalid'), (i.getAttribute('aria-describedby') ?? '').split(' ').map((id) => document.getElementById(id)?.textContent)]));
    assert.deepEqual(described, [['Name', null, ['A hint below the field']], ['Path', 'true', ['The folder does not exist']]]);
    assert.deepEqual(page.errors, []);
    await context.close();
    await screenshots(browser, base, 'primitives');
  },

  async 'a list of 20,000 rows: keys, typeahead, menu, and only the rows in view in the page'(browser, base) {
    const { context, page } = await open(browser, base, 'list');
    await page.waitForSelector('.ui-row');
    assert.ok((await page.locator('.ui-row').count()) < 100, 'the list is virtual');
    await page.focus('[role="listbox"]');
    assert.match(await active_text(page), /报告 00001/);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.match(await active_text(page), /Budget 00003/);
    await page.keyboard.press('End');
    await wait_for(page, () => /Mango 20000/.test(document.getElementById(document.activeElement.getAttribute('aria-activedescendant'))?.textContent ?? ''), 'End goes to the last row, in view');
    assert.equal(await page.evaluate(() => document.getElementById(document.activeElement.getAttribute('aria-activedescendant')).getAttribute('aria-posinset')), '20000');
    await page.keyboard.press('Home');
    await page.keyboard.type('ze');
    assert.match(await active_text(page), /Zeta 00006/);
    await page.keyboard.press('Enter');
    await logged(page, 'activate Zeta 00006.md');
    await page.keyboard.press(' ');
    assert.equal(await page.textContent('[data-testid="list-status"]'), 'active 5 selected 5');
    await page.keyboard.press('PageDown');
    assert.ok(await page.evaluate(() => Number(document.getElementById(document.activeElement.getAttribute('aria-activedescendant')).getAttribute('aria-posinset')) > 10));
    // Scrolled away by the wheel, the active row stays in the page for aria-activedescendant.
    await page.mouse.move(500, 400);
    await page.mouse.wheel(0, 6000);
    await page.waitForTimeout(200);
    assert.ok(await page.evaluate(() => document.getElementById(document.activeElement.getAttribute('aria-activedescendant')) !== null), 'the active row stays in the page');
    await page.keyboard.press('Shift+F10');
    await page.waitForSelector('.context-menu');
    await checkBothThemes(page, 'the list with its context menu');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.context-menu'), 'the context menu closes');
    // Tab closes it too, with the focus back on the list, instead of leaving it open over the page.
    await page.keyboard.press('Shift+F10');
    await page.waitForSelector('.context-menu');
    await page.keyboard.press('Tab');
    await wait_for(page, () => !document.querySelector('.context-menu') && document.activeElement?.matches('[role="listbox"]'), 'Tab closes the context menu');
    await checkBothThemes(page, 'the list');
    assert.deepEqual(page.errors, []);
    await context.close();
    await screenshots(browser, base, 'list', async (p) => {
      await p.focus('[role="listbox"]');
      await p.keyboard.press('ArrowDown');
      await p.keyboard.press(' ');
    });
  },

  async 'a tree: expand, collapse, parent, typeahead, siblings, a folder listed on expansion'(browser, base) {
    const { context, page } = await open(browser, base, 'tree');
    await page.focus('[role="tree"]');
    assert.equal((await active_text(page)).trim(), 'Documents');
    await page.keyboard.press('ArrowRight');
    await logged(page, 'expand Documents');
    await page.keyboard.press('ArrowRight');
    assert.equal((await active_text(page)).trim(), '项目', 'Right on an open folder goes to its first child');
    await page.keyboard.press('ArrowRight');
    await logged(page, 'expand 项目');
    await page.keyboard.press('ArrowDown');
    assert.equal((await active_text(page)).trim(), '计划.md');
    const item = () => page.evaluate(() => { const e = document.getElementById(document.activeElement.getAttribute('aria-activedescendant')); return [e.getAttribute('aria-level'), e.getAttribute('aria-posinset'), e.getAttribute('aria-setsize'), e.getAttribute('aria-expanded')]; });
    assert.deepEqual(await item(), ['3', '1', '3', null]);
    await page.keyboard.press('ArrowLeft');
    assert.equal((await active_text(page)).trim(), '项目', 'Left on a file goes to its folder');
    await page.keyboard.press('ArrowLeft');
    await logged(page, 'collapse 项目');
    await page.keyboard.type('n');
    assert.equal((await active_text(page)).trim(), 'notes');
    await page.keyboard.press('*');
    await logged(page, 'expand 项目');
    await logged(page, 'expand notes');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowLeft');
    await logged(page, 'collapse Documents');
    await page.keyboard.press('ArrowDown');
    assert.equal((await active_text(page)).trim(), '论文');
    await page.keyboard.press('ArrowRight');
    await wait_for(page, () => [...document.querySelectorAll('[role="treeitem"]')].some((e) => e.textContent.trim() === 'a.md'), 'a folder not listed yet shows its listing');
    await page.keyboard.press('Enter');
    await logged(page, 'activate 论文');
    await checkBothThemes(page, 'the tree');
    assert.deepEqual(page.errors, []);
    await context.close();
    await screenshots(browser, base, 'tree', async (p) => {
      await p.focus('[role="tree"]');
      for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowDown']) await p.keyboard.press(key);
    });
  },

  async 'Markdown: what it renders, what it keeps out, where its links go'(browser, base) {
    const { context, page } = await open(browser, base, 'markdown');
    await logged(page, 'rendered');
    await page.waitForSelector('.katex-display');
    await page.waitForSelector('.hljs-keyword');
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.equal(await page.locator('.markdown script, .markdown [onerror]').count(), 0);
    assert.equal(await page.locator('.markdown a:has-text("危险链接")').getAttribute('href'), null);
    // A row of empty cells keeps the height of a line.
    const rows = await page.evaluate(() => [...document.querySelectorAll('.markdown tbody tr')].map((row) => row.getBoundingClientRect().height));
    assert.equal(rows.length, 3);
    assert.ok(Math.abs(rows[1] - rows[2]) < 1, `an empty table row is ${rows[1]} px high, a filled one ${rows[2]} px`);
    await page.click('.markdown a:has-text("https://example.com/docs")');
    await logged(page, 'external https://example.com/docs');
    await page.click('.markdown a:has-text("相关文档")');
    await logged(page, 'link /home/me/notes/other.md');
    await page.click('.markdown .md-citation >> nth=1');
    await logged(page, 'citation 1');
    assert.equal(await page.evaluate(() => location.search), '?piece=markdown&theme=light', 'no click navigated the page');
    await checkBothThemes(page, 'rendered Markdown');
    assert.deepEqual(page.errors, []);
    await context.close();
    await screenshots(browser, base, 'markdown', (p) => logged(p, 'rendered'));
  },

  async 'Markdown: a text rendered step by step ends as a fresh render of it'(browser, base) {
    const { context, page } = await open(browser, base, 'markdown-steps');
    // Pieces of every kind a cut must respect, blocks written twice (found by their text), a link whose
    // definition comes late (every block's key changes when it arrives) and a footnote.
    const section = (i) =>
      `## Part ${i}\n\nA paragraph ${i} with [a reference][ref] and a note[^n${i}].\n\n- the same list\n- in every part\n\n` +
      `\`\`\`js\nconst a${i} = 1;\n\n\nconst b${i} = 2;\n\`\`\`\n\n<details>\n<summary>More ${i}</summary>\n\nInside *${i}*.\n\n</details>\n\n` +
      `| a | b |\n|---|---|\n| ${i} | x |\n\n[^n${i}]: The note ${i}.\n\n> quoted ${i}\n> on two lines\n\n`;
    let text = '';
    for (let i = 0; text.length < 40_000; i += 1) text += section(i) + (i === 60 ? '[ref]: https://example.com/ref\n\n' : '');
    const step = async (source) => {
      const id = await page.evaluate((t) => window.__markdown_step(t), source);
      await logged(page, `steps ${id}`);
    };
    const same_as_fresh = async (what) => {
      const id = await page.evaluate(() => window.__markdown_fresh());
      await logged(page, `fresh ${id}`);
      const [stepped, fresh] = await page.evaluate(() => ['.steps', '.fresh'].map((s) => document.querySelector(`${s} .markdown`).innerHTML));
      assert.ok(stepped.length > 0 || what === 'emptied', `${what}: something is rendered`);
      assert.equal(stepped, fresh, `${what}: the page holds what a fresh render of the text holds`);
    };
    // Grown in uneven steps, as an answer streams.
    for (let at = 0, n = 0; at < text.length; at += 1531, n += 1) {
      await step(text.slice(0, at + 1531));
      if (n % 9 === 4) await same_as_fresh(`grown to ${at + 1531}`);
    }
    await same_as_fresh('grown to the end');
    // Changed in the middle, cut short, written before, emptied.
    const middle = text.indexOf('## Part 20');
    const edits = [
      ['a word changed in the middle', text.slice(0, middle) + '## Part twenty' + text.slice(middle + 10)],
      ['cut to three fifths', text.slice(0, Math.round(text.length * 0.6))],
      ['a paragraph written before', `Before it all.\n\n${text.slice(0, Math.round(text.length * 0.6))}`],
      ['emptied', ''],
    ];
    for (const [what, source] of edits) {
      await step(source);
      await same_as_fresh(what);
    }
    // Renders cut short by newer texts, a frame or two apart.
    const long = text.repeat(3);
    const id = await page.evaluate(async ([a, b, c]) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      window.__markdown_step(a);
      await frame();
      window.__markdown_step(b);
      await frame();
      await frame();
      return window.__markdown_step(c);
    }, [long, long.slice(0, 50_000) + '## Changed\n\n' + long.slice(50_000), long.slice(0, 90_000)]);
    await logged(page, `steps ${id}`);
    await same_as_fresh('renders cut short');
    assert.deepEqual(page.errors, []);
    await context.close();
  },

  async 'Markdown: the space between blocks is the same where one piece of the page ends and the next begins'(browser, base) {
    const { context, page } = await open(browser, base, 'markdown-steps');
    const section = (i) =>
      `## Part ${i}\n\nA paragraph ${i}.\n\nAnother paragraph.\n\n---\n\n- a list\n- of two\n\n### Sub ${i}\n\n\`\`\`\ncode ${i}\n\`\`\`\n\n` +
      `<div align="center">\n\n**centred ${i}**\n\n</div>\n\n| a | b |\n|---|---|\n| ${i} | x |\n\n<h4>Written in HTML</h4>\n\n> quoted ${i}\n\n`;
    let text = '';
    for (let i = 0; text.length < 12_000; i += 1) text += section(i);
    const id = await page.evaluate((t) => window.__markdown_step(t), text);
    await logged(page, `steps ${id}`);
    // Every piece laid out as one in view is (its containment kept), beside a copy of the page in one flow
    // without pieces: each block stands as far down in both.
    const wrong = await page.evaluate(() => {
      const root = document.querySelector('.steps .markdown');
      const flow = root.cloneNode(true);
      root.after(flow);
      for (const piece of root.querySelectorAll('.md-piece')) Object.assign(piece.style, { contentVisibility: 'visible', contain: 'layout style paint' });
      for (const piece of flow.querySelectorAll('.md-piece')) Object.assign(piece.style, { contentVisibility: 'visible', contain: 'none', padding: '0', margin: '0' });
      const tops = (r) => [...r.querySelectorAll('.md-block > *')].map((e) => [e.tagName, e.getBoundingClientRect().top - r.getBoundingClientRect().top]);
      const [pieced, one] = [tops(root), tops(flow)];
      const found = [];
      pieced.forEach(([tag, top], k) => {
        if (Math.abs(top - one[k][1]) > 1 && found.length < 5) found.push(`block ${k} (${tag}) at ${top.toFixed(1)} px, in one flow ${one[k][1].toFixed(1)} px`);
      });
      flow.remove();
      return { pieces: root.querySelectorAll('.md-piece').length, wrong: found };
    });
    assert.ok(wrong.pieces > 10, `the text is in ${wrong.pieces} pieces`);
    assert.deepEqual(wrong.wrong, []);
    assert.deepEqual(page.errors, []);
    await context.close();
  },

  async 'readers: plain text at its passage, Markdown with find, images and PDF pages'(browser, base) {
    const { context, page } = await open(browser, base, 'readers');
    await logged(page, 'plain ready');
    await wait_for(page, () => {
      const line = document.querySelector('.line[data-line="120"]');
      const box = line?.closest('.text-scroll')?.getBoundingClientRect();
      const at = line?.getBoundingClientRect();
      return line?.classList.contains('in-passage') && at.top >= box.top && at.bottom <= box.bottom;
    }, 'the plain reader shows its passage');
    assert.ok((await page.locator('.text-reader mark.term').count()) > 0, 'the terms are marked');
    assert.ok((await page.locator('.markdown-reader mark.term').count()) > 0, 'the terms are marked in Markdown');
    await page.click('text=Find');
    await page.keyboard.type('nuv');
    await wait_for(page, () => document.querySelectorAll('.markdown-reader mark.find').length === 1, 'find marks its matches');
    await page.fill('.find-input', '知识');
    await wait_for(page, () => document.querySelector('.find-count').textContent.trim() === '1/2', 'the count shows');
    await page.keyboard.press('Enter');
    await wait_for(page, () => document.querySelector('.find-count').textContent.trim() === '2/2', 'Enter goes to the next match');
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('.markdown-reader mark.find')].findIndex((m) => m.classList.contains('current'))), 1);
    await page.keyboard.press('Shift+Enter');
    await wait_for(page, () => document.querySelector('.find-count').textContent.trim() === '1/2', 'Shift+Enter goes back');
    await page.waitForSelector('.image-reader img[alt="photo.png"]');
    await page.waitForSelector('.image-reader [role="alert"]:has-text("原文件不可用")');
    await page.waitForSelector('.pdf-page img[alt="第 1 页"]');
    await page.click('.pdf-bar button[aria-label="下一页"]');
    await page.waitForSelector('.pdf-page img[alt="第 2 页"]');
    await page.focus('.pdf-page');
    await page.keyboard.press('PageDown');
    await page.waitForSelector('.pdf-page img[alt="第 3 页"]');
    assert.equal(await page.isDisabled('.pdf-bar button[aria-label="下一页"]'), true);
    await page.fill('.page-input', '0');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.pdf-page img[alt="第 1 页"]');
    await checkBothThemes(page, 'the readers');
    await page.keyboard.press('Escape');
    assert.deepEqual(page.errors, []);
    await context.close();
    await screenshots(browser, base, 'readers', (p) => logged(p, 'plain ready'));
  },
};

// --- benchmarks (figures only) ------------------------------------------------------------------------------
const benches = {
  async 'a 20 MB text'(browser, base) {
    const { context, page } = await open(browser, base, 'large');
    const size = await page.evaluate(() => window.__generate_large(20));
    let since = await now(page);
    const opened = Date.now();
    await page.evaluate(() => window.__open_large());
    await logged(page, 'large ready');
    await page.waitForSelector('.line');
    const open_ms = Date.now() - opened;
    const open_tasks = await tasks_since(page, since);
    since = await now(page);
    await scroll_through(page, '.text-scroll', 120);
    const scroll_tasks = await tasks_since(page, since);
    since = await now(page);
    await page.evaluate(() => window.__large_passage(250000));
    await page.waitForSelector('.line.in-passage[data-line="250000"]');
    const before = await page.evaluate(() => window.__log.length);
    await page.evaluate(() => window.__large_find('needle'));
    await wait_for(page, (n) => window.__log.slice(n).some((l) => l.startsWith('large found ')), 'find ends', before, 60000);
    const found = await page.evaluate((n) => window.__log.slice(n).find((l) => l.startsWith('large found ')), before);
    const jump_tasks = await tasks_since(page, since);
    await context.close();
    return `${(size / 1048576).toFixed(1)} MB text: open ${open_ms} ms (${summary(open_tasks)}); scroll end to end in 120 steps: ${summary(scroll_tasks)}; passage at line 250,000 and find "needle" (${found.replace('large found ', '')} matches): ${summary(jump_tasks)}`;
  },

  async 'a 200 KB Markdown document'(browser, base) {
    const { context, page } = await open(browser, base, 'markdown-long');
    const size = await page.evaluate(() => window.__generate_markdown(200));
    // NUV_BENCH_TRACE=<file>: a Chromium trace of the phases, each begun by a time stamp ("render", "scroll",
    // "empty", "stream"), for what holds their tasks.
    const tracing = process.env.NUV_BENCH_TRACE ? browser : null;
    if (tracing) await tracing.startTracing(page, { categories: ['devtools.timeline', 'toplevel', 'blink', 'v8', 'disabled-by-default-devtools.timeline', 'disabled-by-default-v8.cpu_profiler'] });
    const phase = (name) => tracing && page.evaluate((n) => console.timeStamp(n), name);
    await phase('render');
    let since = await now(page);
    const started = await now(page);
    await page.evaluate(() => window.__open_markdown());
    await wait_for(page, (n) => window.__log.includes(`long rendered ${n}`), 'the document renders', size, 60000);
    const rendered_ms = Math.round((await page.evaluate(() => performance.now())) - started);
    const render_tasks = await tasks_since(page, since);
    await phase('scroll');
    since = await now(page);
    await scroll_through(page, '.fill.scroll', 60);
    const scroll_tasks = await tasks_since(page, since);
    // The scrolled document left (its text emptied): every node it laid out is taken off the page at once.
    await phase('empty');
    since = await now(page);
    await page.evaluate(() => window.__empty_markdown());
    await logged(page, 'long rendered 0');
    const empty_tasks = await tasks_since(page, since);
    await phase('stream');
    // The stream's tasks from a trace too (those under 50 ms are what a step costs).
    const stream_trace = tracing ? null : browser;
    if (stream_trace) await stream_trace.startTracing(page, TASK_TRACE);
    since = await now(page);
    const streamed = await now(page);
    await page.evaluate(() => window.__stream_markdown(2048));
    await wait_for(page, (n) => window.__log.includes(`long rendered ${n}`), 'the stream renders', size, 120000);
    const stream_ms = Math.round((await now(page)) - streamed);
    const stream_tasks = await tasks_since(page, since);
    const steps = stream_trace ? main_thread_tasks(await stream_trace.stopTracing()) : [];
    const step_figures = steps.length ? `, tasks ${steps.reduce((a, b) => a + b, 0)} ms in all, the longest ${steps.slice(0, 3).join(', ')} ms` : '';
    if (tracing) writeFileSync(process.env.NUV_BENCH_TRACE, await tracing.stopTracing());
    await context.close();
    return `${Math.round(size / 1024)} KB Markdown: rendered in ${rendered_ms} ms (${summary(render_tasks)}); scroll: ${summary(scroll_tasks)}; emptied: ${summary(empty_tasks)}; streamed in 2 KB steps, one a frame, in ${stream_ms} ms: ${summary(stream_tasks)}${step_figures}`;
  },

  async 'a list of 20,000 rows'(browser, base) {
    const { context, page } = await open(browser, base, 'list');
    await page.waitForSelector('.ui-row');
    const since = await now(page);
    await scroll_through(page, '[role="listbox"]', 120);
    const tasks = await tasks_since(page, since);
    await context.close();
    return `20,000 rows scrolled end to end in 120 steps: ${summary(tasks)}`;
  },
};

await run_built_page({
  name: 'pieces',
  config: path.join(here, 'harness', 'vite.config.mjs'),
  cases,
  benches: bench ? benches : null,
});
