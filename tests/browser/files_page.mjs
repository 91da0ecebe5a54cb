// The library's files side against the real application: the folder tree, the library browser with the index
// state of each file, the index status card, the index settings and history, and the removal of a folder;
// started by src/app/tests/files_page_test.cpp.
//   node files_page.mjs <scenario>
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { LONG_TASKS, runScenario } from './chromium.mjs';
import { checkBothThemes, clippedRings, outsideLandmarks } from './axe.mjs';
import { LIMIT_MS, add_library_folder, asked, invoke, native, open, reopen, save_settings, scenario, setup, started, until, wait_for, wait_for_passes, write_folder } from './app_harness.mjs';

// A folder of the test's own: Markdown and text that the stand-in indexes, a picture and a song that it does
// not, a page whose name holds a right-to-left override, and a folder inside.
const SPOOFED = 'invoice\u202Efdp.html';  // as the override would show it: "invoicelmth.pdf"
function make_library() {
  return write_folder('kb', {
    'notes.md': '# Notes\n\nVector search finds similar passages.\n',
    [SPOOFED]: '<p>not an invoice</p>\n',
    'plain.txt': 'Plain notes about gardening.\n',
    'picture.png': 'not really a picture',
    'song.mp3': 'not really a song',
    'inner/deep.md': '# Deep\n\nInside a folder.\n',
  });
}

// The row of the library browser named `name`.
const row = (name) => `.files-view .ui-row:has(.name:text-is("${name}"))`;

const add_folder = (page) => add_library_folder(page, make_library());

// A dialog is checked by itself: what lies under its overlay is checked in its own view.
const DIALOG = { include: '.dialog-card' };

// The started page in the light theme with the test's folder added. A theme of its own, so that the checks'
// own theme switches are the only ones (a "system" theme follows the browser's colour scheme).
async function light_page_with_folder(context) {
  const page = await open(context);
  await started(page);
  await save_settings(page, { theme: 'light' });
  await reopen(page);
  await started(page);
  return { page, kb: await add_folder(page) };
}

const scenarios = {
  async library(context) {
    const { page, kb } = await light_page_with_folder(context);

    // The index status card tells how many files are indexed.
    await wait_for(page, () => /已索引 \d+ 个文件/.test(document.querySelector('.index-card')?.textContent ?? ''), 'the index status card');

    // Progress of a pass shows on the card, which pauses and resumes indexing. Its live region tells the
    // start, the quarters passed and the end (every text it held is kept).
    await page.evaluate(() => {
      const region = document.querySelector('[data-testid="index-announcer"]');
      window.__announced = [];
      new MutationObserver(() => window.__announced.push(region.textContent)).observe(region, { childList: true, characterData: true, subtree: true });
    });
    await native('emit', 'main', 'index-progress', { path: kb, count: 2, total: 5, stage: 'indexing' });
    await page.waitForSelector('.index-card [role="progressbar"][aria-valuenow="2"]');
    await native('emit', 'main', 'index-progress', { path: kb, count: 4, total: 5, stage: 'indexing' });
    await wait_for(page, () => window.__announced.at(-1) === '4 / 5 个文件', 'a quarter passed is announced');
    await native('emit', 'main', 'index-progress', { path: kb, count: 2, total: 5, stage: 'indexing' });
    await page.waitForSelector('.index-card [role="progressbar"][aria-valuenow="2"]');
    assert.match(await page.textContent('.index-card'), /正在索引[\s\S]*kb[\s\S]*2 \/ 5 个文件/);
    await page.click('.index-card .button:has-text("暂停索引")');
    await page.waitForSelector('.index-card .button:has-text("继续索引")');
    assert.match(await page.textContent('.index-card .title'), /索引已暂停/);
    await checkBothThemes(page, 'the index status card', { include: '.index-card' });
    await page.click('.index-card .button:has-text("继续索引")');
    await until(() => asked('set_index_paused') === 2, 'indexing resumes');
    // The pass ends as the service ends one: its last progress says "ready", and the folder's state is read again.
    await native('emit', 'main', 'index-progress', { path: kb, count: 5, total: 5, stage: 'ready' });
    await wait_for(page, () => window.__announced.at(-1) === '索引完成', 'the end of indexing is announced');
    assert.deepEqual((await page.evaluate(() => window.__announced.filter(Boolean))).slice(0, 2), ['开始索引', '4 / 5 个文件']);

    // Choosing the folder in the tree opens it in the library browser, with each file's index state.
    await page.click('.folder-tree .ui-row:has(.root-name:text-is("kb"))');
    await page.waitForSelector(`${row('notes.md')}`);
    const state_of = (name) => page.textContent(`${row(name)} .col-state`).then((t) => t.trim());
    assert.equal(await state_of('notes.md'), '已索引');
    assert.equal(await state_of('plain.txt'), '已索引');
    assert.equal(await state_of('picture.png'), '未索引');
    assert.equal(await state_of('song.mp3'), '未索引');
    assert.equal(await page.locator(`${row('song.mp3')} .play`).count(), 1, 'the song carries the play mark');
    assert.equal(await page.locator(`${row('notes.md')} .play`).count(), 0);
    // Folders come first.
    assert.equal((await page.locator('.files-view .ui-row .name').first().textContent()).trim(), 'inner');
    // The name with the override reads as it is stored: the control a visible mark, nothing reordered.
    const spoofed = await page.locator('.files-view .ui-row .name:has(.bidi-mark)').evaluate((name) => {
      const left = (node) => {
        const range = document.createRange();
        range.selectNodeContents(node);
        return range.getBoundingClientRect().left;
      };
      const bdi = name.querySelector('bdi');
      const [before, mark, after] = [...bdi.childNodes].filter((node) => node.nodeType !== Node.COMMENT_NODE && node.textContent);
      return { text: name.textContent, raw: name.textContent.includes('\u202E'), isolated: getComputedStyle(bdi).unicodeBidi,
               ordered: left(before) < left(mark) && left(mark) < left(after), title: name.title };
    });
    assert.deepEqual(spoofed, { text: 'invoiceU+202Efdp.html', raw: false, isolated: 'isolate', ordered: true,
                                title: `\u2068${path.join(kb, 'invoice<U+202E>fdp.html')}\u2069` });
    if (setup.screenshots) await page.locator('.files-view .ui-row:has(.bidi-mark)').screenshot({ path: path.join(setup.screenshots, 'files-bidi-name.png') });
    await checkBothThemes(page, 'the library browser');

    // Expanding the folder in the tree lists it there, and the expansion is kept across a reload.
    await page.click('.folder-tree .ui-row:has(.root-name:text-is("kb")) .ui-twisty');
    await page.waitForSelector('.folder-tree .ui-row:has(.name:text-is("notes.md"))');
    await reopen(page);
    await started(page);
    await page.waitForSelector('.folder-tree .ui-row:has(.name:text-is("notes.md"))');

    // Opening a folder of the browser goes into it, and the trail leads back.
    await page.click('.folder-tree .ui-row:has(.root-name:text-is("kb"))');
    await page.dblclick(row('inner'));
    await page.waitForSelector(row('deep.md'));
    assert.equal((await page.textContent('.trail .current')).trim(), 'inner');
    await page.click('.trail button.crumb:text-is("kb")');
    await page.waitForSelector(row('notes.md'));

    // Files added from the desktop's file dialog are copied into the folder and indexed.
    const outside = path.join(path.dirname(setup.requestLog), 'elsewhere');
    mkdirSync(outside, { recursive: true });
    writeFileSync(path.join(outside, 'added.md'), '# Added\n\nfrom elsewhere\n');
    await native('dialog', [path.join(outside, 'added.md')]);
    await page.click('.toolbar .button:has-text("添加文件")');
    await page.waitForSelector('.notice:has-text("已添加 1 个文件")');
    await page.waitForSelector(row('added.md'));
    assert.equal(await state_of('added.md'), '已索引');
    assert.ok(existsSync(path.join(kb, 'added.md')));

    // The menu of a file, from the keyboard: the desktop's entries.
    await page.click(row('notes.md'));
    await page.keyboard.press('ContextMenu');
    await page.waitForSelector('.menu-content');
    const entries = (await page.locator('.menu-content .menu-item').allTextContents()).map((t) => t.trim());
    assert.deepEqual(entries, ['打开', '打开原文件', '在文件资源管理器中打开', '分享', '重新索引']);
    // It opens in the named layer of menus and tooltips, inside a landmark like the rest of the page; once
    // closed, the layer is not drawn (no empty landmark).
    await page.waitForSelector('#popup-layer[role="region"][aria-label="菜单与提示"] .menu-content');
    assert.deepEqual(await outsideLandmarks(page), []);
    await page.keyboard.press('Escape');
    await wait_for(page, () => getComputedStyle(document.getElementById('popup-layer')).display === 'none', 'the empty layer is not drawn');

    // The index settings of the folder.
    await page.click('.toolbar .button:has-text("索引设置")');
    await page.waitForSelector('.dialog-card input[type="checkbox"]');
    assert.equal(await page.isChecked('.dialog-card .check:has-text("Markdown") input'), true);
    await checkBothThemes(page, 'the index settings', DIALOG);
    await page.click('.dialog-card .button.primary');
    await page.waitForSelector('.dialog-card', { state: 'detached' });
    assert.ok(asked('save_folder_index_options') >= 1);

    // The index history lists the pass over the folder, and its file log names the files.
    await page.click('.index-card [aria-label="索引历史"]');
    await page.waitForSelector('.dialog-card .run');
    await page.click('.dialog-card .run:has-text("kb")');
    await page.waitForSelector('.dialog-card .log .file:text-is("notes.md")');
    await checkBothThemes(page, 'the index history', DIALOG);
    assert.deepEqual(await clippedRings(page, '.dialog-card'), [], 'focus rings the index history cuts off');
    // A file of the log opens in its default application (the test's opener records it).
    await page.click('.dialog-card .log .file:text-is("notes.md")');
    await until(() => asked('authorize_index_history_file') === 1, 'the file is asked for');
    // Cleared, the history is empty, and stays so when opened again.
    await page.click('.dialog-card .button:text-is("清空历史")');
    await page.waitForSelector('.dialog-card .dialog-text:text-is("还没有索引记录")');
    assert.equal(asked('clear_index_history'), 1);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dialog-card', { state: 'detached' });
    await page.click('.index-card [aria-label="索引历史"]');
    await page.waitForSelector('.dialog-card .dialog-text:text-is("还没有索引记录")');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dialog-card', { state: 'detached' });

    // Removing the folder asks first; "取消" keeps it.
    await page.click('.library-title');
    await page.waitForSelector('.files-view .roots .root');
    await page.click('.files-view .root:has-text("kb") .more');
    await page.click('.menu-content .menu-item:text-is("移除文件夹")');
    await page.waitForSelector('.dialog-card[role="alertdialog"]');
    assert.match(await page.textContent('.dialog-card'), /「kb」将从知识库中移除，原文件保留。/);
    await checkBothThemes(page, 'the removal confirmation', DIALOG);
    await page.click('.dialog-card .button:text-is("取消")');
    await page.waitForSelector('.dialog-card', { state: 'detached' });
    assert.equal(asked('remove_root'), 0);
    // Opened from the keyboard, a folder's listing takes the focus as the list of folders gives way to it.
    await page.focus('.files-view .root:has-text("kb") .open');
    await page.keyboard.press('Enter');
    await wait_for(page, () => document.activeElement?.matches('.files-view .ui-list.entries'), 'the listing has the focus');
    await page.click('.library-title');
    await page.waitForSelector('.files-view .roots .root');
    await page.click('.files-view .root:has-text("kb") .more');
    await page.click('.menu-content .menu-item:text-is("移除文件夹")');
    await page.click('.dialog-card .button.primary');
    await wait_for(page, () => ![...document.querySelectorAll('.folder-tree .root-name')].some((n) => n.textContent === 'kb'), 'the folder leaves the tree');
    await page.waitForSelector('.notice:has-text("已移除文件夹，原文件保留")');
    assert.equal(asked('remove_root'), 1);
    assert.ok(existsSync(path.join(kb, 'notes.md')), 'the files stay');

    // The notice's "恢复" adds the folder again.
    await page.click('.notice button:text-is("恢复")');
    await wait_for(page, () => [...document.querySelectorAll('.folder-tree .root-name')].some((n) => n.textContent === 'kb'), 'the folder comes back');

    // The folder management page indexes every folder again, in one request.
    await page.click('.files-view button[aria-label="重新索引所有文件夹"]');
    await page.waitForSelector('.notice:has-text("已开始重新索引")');
    await until(() => asked('reindex_all') === 1, 'reindex_all was not sent');
    await wait_for(page, () => !document.querySelector('.files-view button[aria-label="重新索引所有文件夹"]')?.disabled, 'the reindexing ends');

    // Every folder at once, after its own question; the empty library then offers to add a folder.
    await page.click('.files-view .head .button.danger');
    await page.waitForSelector('.dialog-card[role="alertdialog"]:has-text("所有文件夹将从知识库中移除，原文件保留。")');
    await page.click('.dialog-card .button.primary');
    await page.waitForSelector('.library-empty .button');
    assert.equal(asked('remove_all_roots'), 1);
    assert.ok(existsSync(path.join(kb, 'notes.md')), 'the files stay');
    await checkBothThemes(page, 'the empty library');
    await page.click('.library-empty .button');
    await page.waitForSelector('.dialog-card');
    assert.match(await page.textContent('.dialog-card .dialog-title'), /添加文件夹/);
    // A location with a long name (a deep mount point) keeps its icon whole beside the shortened name.
    await page.waitForSelector('.dialog-card .location svg');
    assert.deepEqual(await page.$$eval('.dialog-card .location svg', (icons) => [...new Set(icons.map((icon) => icon.getBoundingClientRect().width))]), [16]);
    await page.keyboard.press('Escape');
    assert.ok(page.consoleLog.every((line) => !line.startsWith('page error')), page.consoleLog.join('\n'));
    await native('tray', 'nuv-quit');
    assert.equal(await native('exited'), 0, 'the application did not end with code 0');
  },

  // The roads between the library's views: a file opened from the library browser shows in the document
  // view, its "编辑" opens the editor on it, and what is saved there reaches the file on disk.
  async join(context) {
    const { page, kb } = await light_page_with_folder(context);
    await page.click('.folder-tree .ui-row:has(.root-name:text-is("kb"))');
    await page.waitForSelector(row('notes.md'));
    await page.dblclick(row('notes.md'));
    await page.waitForSelector('.content[data-state="ready"] .document-view .markdown-reader h1:text-is("Notes")');
    assert.equal((await page.textContent('.document-view .view-heading')).trim(), 'notes.md');
    // The list that had the focus gave way to the document: the focus goes to its reader, not to the page.
    await wait_for(page, () => document.activeElement?.matches('.document-view .markdown-reader'), 'the opened file takes the focus');
    assert.match(await page.textContent('.document-view .markdown-reader'), /Vector search finds similar passages\./);
    await checkBothThemes(page, 'the document view');
    assert.deepEqual(await clippedRings(page, '.document-view'), [], 'focus rings the document view cuts off');
    // Find from the keyboard: the box takes the focus; Escape closes it with the focus back on 查找, and so does its close button.
    for (const leave of [() => page.keyboard.press('Escape'), () => page.click('.find-bar [aria-label="关闭查找"]')]) {
      await page.focus('.document-view [aria-label="查找"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.find-bar input:focus');
      await page.keyboard.type('Vector');
      await leave();
      await wait_for(page, () => !document.querySelector('.find-bar') && document.activeElement?.matches('.document-view [aria-label="查找"]'), 'the focus goes back to 查找');
    }

    await page.click('.document-view [aria-label="编辑"]');
    await page.waitForSelector('.editor-view:not([hidden]) .rich-content');
    assert.equal((await page.textContent('.editor-view .view-heading')).trim(), 'notes.md');
    await page.locator('.editor-view .rich-content').getByText('Vector search', { exact: false }).first().click();
    await page.keyboard.press('End');
    await page.keyboard.type(' Edited here.');
    await wait_for(page, () => document.querySelector('.editor-view .editor-status')?.textContent?.trim() === '有未保存的更改', 'the change shows as unsaved');
    await page.keyboard.press('Control+s');
    await wait_for(page, () => document.querySelector('.editor-view .editor-status')?.textContent?.trim() === '已保存', 'the file is saved');
    assert.equal(readFileSync(path.join(kb, 'notes.md'), 'utf8'), '# Notes\n\nVector search finds similar passages. Edited here.\n');
    assert.ok(page.consoleLog.every((line) => !line.startsWith('page error')), page.consoleLog.join('\n'));
    await native('tray', 'nuv-quit');
    assert.equal(await native('exited'), 0, 'the application did not end with code 0');
  },

  // Figures only (bench/NOTES.md): a folder of 20,000 entries opened in the library browser and scrolled end
  // to end, then 100 "index-progress" events a second for 30 s, long tasks (over 50 ms) counted after the
  // first render.
  async bench(context) {
    const kb = path.join(path.dirname(setup.requestLog), 'big');
    mkdirSync(kb, { recursive: true });
    for (let i = 0; i < 20000; i += 1) {
      const name = `entry-${String(i).padStart(5, '0')}${i % 10 === 0 ? '.md' : i % 10 === 1 ? '.mp3' : '.dat'}`;
      writeFileSync(path.join(kb, name), i % 10 === 0 ? `# ${i}\n` : '');
    }
    const page = await open(context, { viewport: { width: 1280, height: 800 } });
    await page.addInitScript(LONG_TASKS);
    await reopen(page);
    await started(page);
    await invoke(page, 'add_root', { path: kb });
    await wait_for_passes(page);
    await native('emit', 'main', 'data-changed', null);
    await wait_for(page, () => [...document.querySelectorAll('.folder-tree .root-name')].some((n) => n.textContent === 'big'), 'the folder shows in the tree');
    const tasks_since = (since) => page.evaluate((t) => window.__longtasks.filter((e) => e.start >= t).map((e) => Math.round(e.duration)), since);
    const now = () => page.evaluate(() => performance.now());
    const summary = (d) => `${d.length} long task(s)${d.length ? `, longest ${Math.max(...d)} ms` : ''}`;

    // NUV_BENCH_TRACE=<file>: a Chromium trace of the open, for what holds its tasks.
    const tracing = process.env.NUV_BENCH_TRACE ? page.context().browser() : null;
    if (tracing) await tracing.startTracing(page, { categories: ['devtools.timeline', 'toplevel', 'blink', 'v8', 'disabled-by-default-devtools.timeline', 'disabled-by-default-v8.cpu_profiler'] });
    const clicked = await now();
    const opened = Date.now();
    await page.click('.folder-tree .ui-row:has(.root-name:text-is("big"))');
    await page.waitForSelector(row('entry-00000.md'));
    const open_ms = Date.now() - opened;
    if (tracing) writeFileSync(process.env.NUV_BENCH_TRACE, await tracing.stopTracing());
    const first = await now();
    console.error(`bench: open a folder of 20,000 entries: first render after ${open_ms} ms; before it ${summary(await tasks_since(clicked))}`);
    await page.waitForTimeout(500);
    console.error(`bench: after the first render: ${summary(await tasks_since(first))}`);
    // 120 jumps, two frames each; the wall time against the same jumps over an empty scroller of the same
    // height in the same page (the machine's own cost of the frames), as a ratio.
    const scroll = (selector) =>
      page.evaluate(async (selector) => {
        const scroller = document.querySelector(selector);
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        const start = performance.now();
        for (let i = 1; i <= 120; i += 1) {
          scroller.scrollTop = ((scroller.scrollHeight - scroller.clientHeight) * i) / 120;
          await frame();
          await frame();
        }
        return performance.now() - start;
      }, selector);
    await page.evaluate(() => {
      const list = document.querySelector('.files-view .entries');
      const box = document.createElement('div');
      box.id = 'bench-baseline';
      box.style.cssText = `position:fixed;left:0;top:0;width:${list.clientWidth}px;height:${list.clientHeight}px;overflow:auto;opacity:0`;
      const tall = document.createElement('div');
      tall.style.height = `${list.scrollHeight}px`;
      box.append(tall);
      document.body.append(box);
    });
    const baseline_ms = await scroll('#bench-baseline');
    await page.evaluate(() => document.getElementById('bench-baseline')?.remove());
    let since = await now();
    const scroll_ms = await scroll('.files-view .entries');
    console.error(`bench: scroll end to end in 120 jumps: ${summary(await tasks_since(since))}; ${Math.round(scroll_ms)} ms against ${Math.round(baseline_ms)} ms for an empty scroller (×${(scroll_ms / baseline_ms).toFixed(2)})`);
    if (process.env.NUV_BENCH_DETAIL) console.error('bench: detail', JSON.stringify(await page.evaluate((t) => window.__longtasks.filter((e) => e.start >= t).map((e) => [Math.round(e.start - t), Math.round(e.duration)]), since)));
    // The folder expanded in the tree as well, so the events also pass over a tree of 20,000 rows.
    await page.click('.folder-tree .ui-row:has(.root-name:text-is("big")) .ui-twisty');
    await page.waitForSelector('.folder-tree .ui-row:has(.name:text-is("entry-00000.md"))');
    await page.waitForTimeout(500);
    since = await now();
    const started_at = Date.now();
    let sent = 0;
    for (let tick = 0; tick < 300; tick += 1) {
      const due = started_at + tick * 100;
      const wait = due - Date.now();
      if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
      await native('emit', 'main', 'index-progress', { path: kb, count: tick * 10, total: 3000, stage: 'indexing' }, 10);
      sent += 10;
    }
    const seconds = (Date.now() - started_at) / 1000;
    console.error(`bench: ${sent} index-progress events in ${seconds.toFixed(1)} s: ${summary(await tasks_since(since))}`);
    await native('tray', 'nuv-quit');
    assert.equal(await native('exited'), 0, 'the application did not end with code 0');
  },

  async screenshots(context) {
    mkdirSync(setup.screenshots, { recursive: true });
    const shot = async (page, name) => {
      const size = page.viewportSize();
      await page.mouse.move(size.width - 40, size.height - 40);
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(setup.screenshots, `${name}.png`) });
    };
    const wide = { width: 1280, height: 800 };
    const narrow = { width: 480, height: 800 };
    const page = await open(context, { viewport: wide });
    await started(page);
    await add_folder(page);
    for (const theme of ['light', 'dark']) {
      await save_settings(page, { theme, language: 'zh-CN' });
      await page.setViewportSize(wide);
      await reopen(page);
      await started(page);
      await wait_for(page, (t) => document.documentElement.dataset.theme === t, `the ${theme} theme applies`, theme);
      await page.click('.library-title');
      await page.waitForSelector('.files-view .roots .root');
      await shot(page, `files-root-${theme}-wide`);
      await page.click('.files-view .root:has-text("kb") .more');
      await page.click('.menu-content .menu-item:text-is("移除文件夹")');
      await page.waitForSelector('.dialog-card[role="alertdialog"]');
      await shot(page, `files-remove-${theme}`);
      await page.click('.dialog-card .button:text-is("取消")');
      await page.waitForSelector('.dialog-card', { state: 'detached' });
      await page.click('.folder-tree .ui-row:has(.root-name:text-is("kb"))');
      await page.waitForSelector(row('notes.md'));
      await page.click(row('plain.txt'));
      await shot(page, `files-folder-${theme}-wide`);
      await page.click('.toolbar .button:has-text("索引设置")');
      await page.waitForSelector('.dialog-card input[type="checkbox"]');
      await shot(page, `files-index-settings-${theme}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.dialog-card', { state: 'detached' });
      await page.click('.index-card [aria-label="索引历史"]');
      await page.click('.dialog-card .run:has-text("kb")');
      await page.waitForSelector('.dialog-card .log .file');
      await shot(page, `files-index-history-${theme}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.dialog-card', { state: 'detached' });
      await page.setViewportSize(narrow);
      await wait_for(page, () => document.querySelector('.frame.narrow'), 'the layout turns narrow');
      await shot(page, `files-folder-${theme}-narrow`);
      await page.click('.trail button.crumb');
      await page.waitForSelector('.files-view .roots .root');
      await shot(page, `files-root-${theme}-narrow`);
    }
    await native('tray', 'nuv-quit');
    assert.equal(await native('exited'), 0, 'the application did not end with code 0');
  },
};

await runScenario(scenarios, scenario, LIMIT_MS, console.error);
process.exit(process.exitCode ?? 0);
