// The ask view in Chromium against the real application with the stand-in service (started by
// src/app/tests/ask_page_test.cpp). Where the stand-in cannot answer (tool approvals, reasoning, tool calls,
// figures), the script plays the service: it sends the window the events the service would send.
//   node ask_page.mjs <scenario>
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { LONG_TASKS, runScenario } from './chromium.mjs';
import { main_thread_tasks, TASK_TRACE } from '../../web/tests/trace.mjs';
import { checkBothThemes, outsideLandmarks } from './axe.mjs';
import { LIMIT_MS, asked, expect_texts, invoke, logged_requests, native, open, reopen, scenario, setup, started, until, wait_for, shot, indexed, logged, save_settings } from './app_harness.mjs';

const BOX = 'textarea[data-focus="question"]';
// A dialog is checked on its own (the view behind it has its own checks; its colours may still be changing
// theme under the overlay).
const DIALOG = { include: '.dialog-card' };
// The view likewise (the frame around it is checked by the frame's own tests; under load its sidebar may
// still be changing theme when the check runs).
const VIEW = { include: '[data-testid="ask-view"]' };
const SEND = 'button[aria-label="发送问题"]';
const STOP = 'button[aria-label="停止生成"]';




// The main window started, on the ask view, with the sample documents indexed.
async function ready(context) {
  const page = await open(context);
  await started(page);
  await indexed(page);
  return page;
}

async function ask(page, question) {
  await page.fill(BOX, question);
  await page.click(SEND);
}

// Until the last turn's answer is complete (its answer actions show and nothing runs).
async function answered(page, turns) {
  await page.waitForFunction(
    (n) => document.querySelectorAll('.turn').length === n && !document.querySelector('button[aria-label="停止生成"]') && document.querySelector('.turn:last-child .answer-actions'),
    turns,
    { timeout: 30_000 },
  ).catch(async () => {
    const text = await page.evaluate(() => document.querySelector('[data-testid="ask-view"]')?.textContent ?? '(no ask view)');
    throw new Error(`turn ${turns} is never answered; the view shows: ${text.slice(0, 1500)}`);
  });
}

// The running question's id, once the stand-in has it.
async function running_id() {
  await until(async () => logged('run_query').length > 0, 'no question reached the service');
  const all = logged('run_query');
  return all[all.length - 1].query.id;
}

function progress(id, over) {
  return { replace: false, id, stage: '正在检索原文', delta: null, reasoning_delta: null, reasoning_block: null, count: 0, tool: null, ...over };
}

function tool_call(id, over = {}) {
  return {
    id,
    answer_offset: null,
    query: '',
    source_count: 0,
    elapsed_ms: null,
    tool_name: null,
    server_name: null,
    is_error: false,
    denied: false,
    skipped: false,
    result: null,
    error: null,
    ...over,
  };
}

// A page that records its long tasks, started, with the samples indexed.
async function bench_page(context) {
  const page = await open(context);
  await page.addInitScript(LONG_TASKS);
  await reopen(page);
  await started(page);
  await indexed(page);
  return page;
}

function write_figures(name, figures) {
  mkdirSync(setup.screenshots, { recursive: true });
  writeFileSync(path.join(setup.screenshots, name), JSON.stringify(figures, null, 2));
  console.error(JSON.stringify(figures));
}

const scenarios = {
  // A question about the sample documents: the answer with citation buttons; each opens its passage in the
  // reader. Then the conversation list on the home page, and the screenshots.
  async ask(context) {
    const page = await open(context);
    await started(page);
    await page.waitForSelector('[data-testid="ask-view"]');
    await indexed(page);
    await checkBothThemes(page, 'the ask view, home page', VIEW);
    // Every view has its heading; the keyboard's first stop skips the sidebar to the question box.
    assert.equal(await page.locator('h1').count(), 1);
    assert.equal((await page.textContent('h1')).trim(), '问答');
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), '跳到主要内容');
    await page.keyboard.press('Enter');
    assert.ok(await page.evaluate((box) => document.activeElement?.matches(box), BOX), 'the skip link leads to the question box');
    // Before any answer the context-window indicator knows only the budget (the setting's default).
    const METER = '[data-context-meter]';
    const POPOVER = '[data-testid="context-popover"]';
    await expect_texts(page, [[`${METER}[data-context-meter="none"]`, '上下文占用约 0%']]);
    await page.click(METER);
    await expect_texts(page, [[POPOVER, '上下文窗口'], [POPOVER, '上限 65.5K tokens'], [POPOVER, '发送消息后显示输入占用。']]);
    await checkBothThemes(page, 'the context-window popover', { include: POPOVER });
    assert.deepEqual(await outsideLandmarks(page), [], 'the ask view with its popover open has content outside every landmark');
    await page.keyboard.press('Escape');
    // The view's live region tells the answer's start and end, nothing between (every text it held is kept).
    await page.evaluate(() => {
      const region = document.querySelector('[data-testid="answer-announcer"]');
      window.__announced = [];
      new MutationObserver(() => window.__announced.push(region.textContent)).observe(region, { childList: true, characterData: true, subtree: true });
    });
    assert.equal(await page.getAttribute('[data-testid="answer-announcer"]', 'role'), 'status');
    await ask(page, '项目 预算');
    await answered(page, 1);
    await wait_for(page, () => window.__announced.at(-1) === '回答已生成', 'the end of the answer is announced');
    assert.deepEqual(await page.evaluate(() => window.__announced.filter(Boolean)), ['正在生成回答…', '回答已生成']);
    // After it, the answer's estimate of its input against its budget, as the stand-in reported them.
    const [reported] = await invoke(page, 'list_conversations', {});
    const answer_context = reported.messages[0].context;
    assert.ok(answer_context && answer_context.estimated_input > 0, 'the stand-in reported no answer context');
    const fill = Math.min(100, Math.max(0, Math.round((answer_context.estimated_input / answer_context.limit) * 100)));
    await expect_texts(page, [
      [`${METER}[data-context-meter="ready"]`, `上下文占用约 ${fill}%`],
      ['.turn .meta', '输入 tokens（估算）'],
      ['.turn .meta', '输出 tokens 未返回'],
    ]);
    await page.click(METER);
    await expect_texts(page, [
      [POPOVER, '上下文窗口'],
      [POPOVER, new RegExp(`上下文窗口\\s*[\\d.KM]+ / 65\\.5K tokens · 约 ${fill}%`)],
      [POPOVER, '最近一轮输入的分词估算，包含提示词、对话和工具证据。'],
    ]);
    await shot(page, 'ask-context-popover');
    await page.keyboard.press('Escape');
    // The question as searched shows where it differs from the question (and no tool was called).
    assert.equal(await page.locator('.turn [data-retrieval-question]').count(), 0, 'a question searched as written shows its retrieval question');
    const citations = page.locator('.turn .md-citation');
    assert.ok((await citations.count()) > 0, 'the answer shows no citation buttons');
    const sources = page.locator('.turn .sources .source');
    assert.ok((await sources.count()) > 0, 'the answer shows no source chips');
    await checkBothThemes(page, 'the ask view with an answer', VIEW);
    assert.deepEqual(await outsideLandmarks(page), [], 'the ask view with an answer has content outside every landmark');
    await shot(page, 'ask-light-wide');
    await citations.first().click();
    await page.waitForSelector('.source-preview [data-testid="source-reader"]');
    await wait_for(page, () => document.querySelector('.source-preview .md-passage, .source-preview .line.in-passage'), 'the cited passage is marked in the reader');
    await checkBothThemes(page, 'the cited passage', DIALOG);
    await shot(page, 'ask-source-preview');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.source-preview'), 'the passage closes');

    // "@" opens the mention list at the start of the box, not after a letter.
    await page.fill(BOX, '');
    await page.type(BOX, 'mail a@b');
    assert.equal(await page.locator('.mentions').count(), 0, 'an "@" after a letter opened the mention list');
    await page.fill(BOX, '');
    await page.type(BOX, '@Proj');
    await page.waitForSelector('.mentions .mention');
    await checkBothThemes(page, 'the mention list', VIEW);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.chip-remove');
    assert.equal(await page.inputValue(BOX), '');
    // Removed from the keyboard, the chip takes its button away: the focus goes on to the question box.
    await page.focus('.chip-remove');
    await page.keyboard.press('Enter');
    await wait_for(page, (box) => !document.querySelector('.chip-remove') && document.activeElement?.matches(box), 'the focus goes to the question box', BOX);

    await ask(page, '项目，预算？');
    await answered(page, 2);
    await expect_texts(page, [['.turn[data-index="1"] [data-retrieval-question]', '检索问题'], ['.turn[data-index="1"] [data-retrieval-question]', '项目 预算']]);

    // Dark and narrow.
    await page.evaluate(() => (document.documentElement.dataset.theme = 'dark'));
    await shot(page, 'ask-dark-wide');
    await page.setViewportSize({ width: 480, height: 800 });
    await shot(page, 'ask-dark-narrow');
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    await shot(page, 'ask-light-narrow');
    await page.setViewportSize({ width: 1280, height: 800 });
  },

  // Stopping a running question (the stand-in holds it up): "cancel_query" with its id, and the turn stays
  // as stopped.
  async stop(context) {
    const page = await ready(context);
    await ask(page, '项目');
    await page.waitForSelector(STOP);
    // While the answer has no context of its own, the indicator is counting.
    await expect_texts(page, [['[data-context-meter="pending"]', '上下文占用：正在计算']]);
    await page.click('[data-context-meter]');
    await expect_texts(page, [['[data-testid="context-popover"]', '正在计算本轮占用…']]);
    await page.keyboard.press('Escape');
    const id = await running_id();
    await page.click(STOP);
    await until(async () => logged('cancel_query').some((a) => a.id === id), 'cancel_query was not sent for the running question');
    await wait_for(page, () => document.querySelector('.turn[data-status="stopped"]'), 'the turn shows as stopped');
    await page.waitForSelector(SEND);
  },

  // A tool approval from the service (played by the script), allowed; a later one replacing a pending one
  // (the earlier is denied first); one for another question opens nothing; one denied. Reasoning, tool calls
  // and the answer's deltas of the running question show.
  async approval(context) {
    const page = await ready(context);
    await ask(page, '项目');
    await page.waitForSelector(STOP);
    const id = await running_id();
    await native('emit', 'main', 'query-progress', progress(id, { reasoning_block: { answer_offset: 0, tool_count: 0, content: '先查找 **项目** 的文件。' } }));
    await native('emit', 'main', 'query-progress', progress(id, { tool: { call: tool_call('t1', { query: '项目 预算' }), finished: false } }));
    await native('emit', 'main', 'query-progress', progress(id, { tool: { call: tool_call('t1', { query: '项目 预算', elapsed_ms: 420, source_count: 3 }), finished: true } }));
    await native('emit', 'main', 'query-progress', progress(id, { tool: { call: tool_call('t2', { server_name: 'files', tool_name: 'read', query: '{"path":"/a/预算.md"}' }), finished: false } }));
    await native('emit', 'main', 'query-progress', progress(id, { delta: '这是<img src=x onerror="window.__owned=1">回答 <script>window.__owned=2</script>' }));
    await wait_for(page, () => document.querySelector('.turn .process-body .tool-group'), 'the tool calls show');
    // A cited passage with a figure: shown beside the text that cites it (the stand-in loads no images, so
    // it shows its stand-in); a click opens the viewer.
    const [file] = (await invoke(page, 'list_files', {})).filter((f) => f.name === '示例.md');
    const figure_path = file.path.replace(/示例\.md$/, 'figure.png');
    const evidence = [{
      id: 9, document_id: 1, path: file.path, title: '示例.md', heading: '', content: '预算按季度拨付。', start_line: 5, end_line: 5,
      source_ranges: [[0, 10]], source_spans: [], figures: [{ id: 'f1', path: figure_path, caption: '预算图' }], bm25: null, score: null, order: 0, hash: 'h9',
    }];
    await native('emit', 'main', 'query-progress', progress(id, { evidence }));
    await native('emit', 'main', 'query-progress', progress(id, { delta: '预算按季度拨付 [1]。\n\n' }));
    await wait_for(page, () => document.querySelector('.turn .answer .figure figcaption')?.textContent === '预算图', 'the cited figure shows inline');
    await page.locator('.turn .tool-group > summary').first().click();
    await page.evaluate(() => document.querySelectorAll('.turn .reasoning').forEach((d) => (d.open = true)));
    await shot(page, 'ask-running-process');
    await page.click('.turn .answer .figure .open');
    await page.waitForSelector('.dialog-card:has-text("预算图")');
    await checkBothThemes(page, 'the figure viewer', DIALOG);
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.dialog-card'), 'the figure viewer closes');
    // A help citation is read from the built-in help, never from the knowledge base.
    const help = {
      id: 10, document_id: 0, path: 'nuv-help/folders.md', title: 'folders.md', heading: '添加一个文件夹', content: '在“文件”页点击“添加文件夹”', start_line: 4, end_line: 4,
      source_ranges: [[0, 10]], source_spans: [], figures: [], bm25: null, score: null, order: 1, hash: '',
    };
    await native('emit', 'main', 'query-progress', progress(id, { evidence: [help] }));
    await native('emit', 'main', 'query-progress', progress(id, { delta: '添加文件夹见帮助 [2]。\n\n' }));
    await wait_for(page, () => document.querySelectorAll('.turn .md-citation').length >= 2, 'the help citation shows');
    await page.locator('.turn .md-citation').last().click();
    await until(async () => logged('read_help_document').some((a) => a.path === 'nuv-help/folders.md'), 'the help document was not read');
    assert.equal(logged('read_document').filter((a) => a.path === 'nuv-help/folders.md').length, 0, 'the help document was read from the knowledge base');
    await expect_texts(page, [['.source-preview [data-testid="source-reader"]', '在“文件”页点击“添加文件夹”']]);
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.source-preview'), 'the help passage closes');
    await wait_for(page, () => /阅读 预算\.md/.test(document.querySelector('.turn .process-body')?.textContent ?? ''), 'the running call is labelled');
    assert.equal(await page.evaluate(() => window.__owned ?? null), null, 'model output ran as code');
    assert.equal(await page.locator('.turn script, .turn img[onerror]').count(), 0, 'model output reached the page as HTML');

    await native('emit', 'main', 'tool-approval', { id: 'other', query_id: 'not-running', server_name: 'files', tool_name: 'read', arguments: {} });
    await native('emit', 'main', 'tool-approval', { id: 'a1', query_id: id, server_name: 'files', tool_name: 'read', arguments: { path: '/a/预算.md' } });
    await page.waitForSelector('.dialog-card:has-text("确认工具调用")');
    assert.match(await page.textContent('.dialog-card'), /files · read/);
    await checkBothThemes(page, 'the tool-approval dialog', DIALOG);
    await shot(page, 'ask-approval');
    await page.click('.dialog-card button:has-text("允许本次")');
    await until(async () => logged('resolve_tool_approval').some((a) => a.id === 'a1' && a.allow === true), 'the approval was not allowed');
    // The stand-in has no waiting tool call: its refusal shows as a notice.
    await page.waitForSelector('.notice');

    await native('emit', 'main', 'tool-approval', { id: 'a2', query_id: id, server_name: 'files', tool_name: 'list', arguments: {} });
    await page.waitForSelector('.dialog-card:has-text("files · list")');
    await native('emit', 'main', 'tool-approval', { id: 'a3', query_id: id, server_name: 'files', tool_name: 'grep', arguments: { query: 'x' } });
    await page.waitForSelector('.dialog-card:has-text("files · grep")');
    await until(async () => logged('resolve_tool_approval').some((a) => a.id === 'a2' && a.allow === false), 'the replaced approval was not denied');
    await page.click('.dialog-card button:has-text("拒绝")');
    await until(async () => logged('resolve_tool_approval').some((a) => a.id === 'a3' && a.allow === false), 'the approval was not denied');
    assert.equal(logged('resolve_tool_approval').filter((a) => a.id === 'other').length, 0, 'an approval of another question was answered');
    await page.click(STOP);
    await wait_for(page, () => document.querySelector('.turn[data-status="stopped"]'), 'the turn shows as stopped');
  },

  // Edit and resend the first of two turns, then undo: the conversation's messages go back.
  async edit(context) {
    const page = await ready(context);
    await ask(page, '项目');
    await answered(page, 1);
    await ask(page, '预算');
    await answered(page, 2);
    // Escape leaves the question editor with the focus back on the button that opened it; so does "取消".
    for (const leave of [() => page.keyboard.press('Escape'), () => page.click('.editor button:has-text("取消")')]) {
      await page.locator('.turn').first().locator('button[aria-label="编辑问题"]').click();
      await page.waitForSelector('.edit-box');
      await leave();
      await wait_for(page, () => !document.querySelector('.edit-box') && document.activeElement?.matches('.turn[data-index="0"] button[aria-label="编辑问题"]'), 'the focus goes back to the edit button');
    }
    await page.locator('.turn').first().locator('button[aria-label="编辑问题"]').click();
    await page.waitForSelector('.edit-box');
    assert.match(await page.textContent('.editor'), /1 轮/);
    await page.fill('.edit-box', '示例');
    await page.click('button:has-text("保存并发送")');
    await page.waitForSelector('.notice:has-text("已重新生成回答")');
    await answered(page, 1);
    const regenerated = logged('run_query').at(-1);
    assert.equal(regenerated.query.replace_from, 0);
    assert.equal(regenerated.query.question, '示例');
    await page.click('.notice .button.primary');
    await page.waitForSelector('.notice:has-text("已恢复原问答")');
    await answered(page, 2);
    assert.equal(asked('replace_messages'), 1);
    assert.equal(logged('replace_messages')[0].messages.length, 2);
    // Regenerating the first of two turns asks first; "取消" leaves it, "重新生成" replaces from there.
    await page.locator('.turn').first().locator('button[aria-label="重新生成回答"]').click();
    await page.waitForSelector('.dialog-card:has-text("此轮及后续 1 轮问答将被替换")');
    await checkBothThemes(page, 'the regeneration question', DIALOG);
    await page.click('.dialog-card button:has-text("取消")');
    await wait_for(page, () => !document.querySelector('.dialog-card'), 'the question closes');
    const before = logged('run_query').length;
    await page.locator('.turn').first().locator('button[aria-label="重新生成回答"]').click();
    // The regeneration says that it started.
    await page.evaluate(() => {
      window.__notices = [];
      new MutationObserver(() => {
        const text = document.querySelector('.notice')?.textContent ?? '';
        if (text && window.__notices.at(-1) !== text) window.__notices.push(text);
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await page.click('.dialog-card button:has-text("重新生成")');
    await until(async () => logged('run_query').length === before + 1, 'the regeneration was not sent');
    await wait_for(page, () => window.__notices.some((n) => n.includes('正在重新生成回答…')), 'the regeneration shows that it started');
    await page.waitForSelector('.notice:has-text("已重新生成回答")');
    await answered(page, 1);
    assert.equal(logged('run_query').length, before + 1);
    assert.equal(logged('run_query').at(-1).query.replace_from, 0);
    assert.equal(logged('run_query').at(-1).query.question, '项目');
    // A turn deleted from the keyboard takes its buttons away: the focus goes to the question box.
    await page.focus('.turn >> nth=0 >> button[aria-label="删除此轮问答"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.notice:has-text("已删除此轮问答")');
    await wait_for(page, (box) => document.activeElement?.matches(box), 'the focus goes to the question box', BOX);
  },

  // Save an answer as a note through the dialog, then open it as a draft: the status panel shows above it.
  async note(context) {
    const page = await ready(context);
    await ask(page, '项目 预算?');
    await answered(page, 1);
    await page.locator('.turn button[aria-label="保存为笔记"]').click();
    await page.waitForSelector('#note-file-name');
    assert.equal(await page.inputValue('#note-file-name'), '项目 预算.md');
    await checkBothThemes(page, 'the save-as-note dialog', DIALOG);
    await shot(page, 'ask-save-note');
    await page.fill('#note-file-name', 'con');
    await page.click('.dialog-card button:has-text("保存")');
    await page.waitForSelector('.dialog-card .error:has-text("请输入有效的 Markdown 文件名")');
    await page.fill('#note-file-name', '预算笔记');
    await page.click('.dialog-card button:has-text("保存")');
    await page.waitForSelector('.notice:has-text("已保存笔记")');
    const saved = logged('save_note')[0];
    assert.equal(saved.file_name, '预算笔记.md');
    await page.waitForSelector('.turn button[title="已保存为笔记，点击打开"]');
    const notes = await invoke(page, 'list_notes', { scope: null });
    assert.ok(notes.length === 1, 'the note was not listed');
    const note = await invoke(page, 'read_document', { path: notes[0].path });
    await invoke(page, 'put_draft', { draft: { path: note.path, name: note.name, body: note.body, hash: note.hash, is_new: false } });
    await reopen(page);
    await started(page);
    await page.click('.notice .button.primary');
    await page.waitForSelector('[data-testid="note-status"]');
    assert.match(await page.textContent('[data-testid="note-status"]'), /项目 预算\?/);
    await page.click('[data-testid="note-status"] button:has-text("查看引用")');
    await page.waitForSelector('[data-testid="note-status"] .source');
    await checkBothThemes(page, 'the note status panel', { include: '[data-testid="note-status"]' });
    await shot(page, 'ask-note-status');
    await page.click('[data-testid="note-status"] button:has-text("重新检查")');
    await until(async () => asked('verify_notes') === 1, 'verify_notes was not sent');

    // The file browser marks the note by the state of its citations; once a cited passage changed, the
    // note and every folder above it need attention.
    const detail = await invoke(page, 'get_note', { path: notes[0].path });
    const cited = detail.sources[0].source;
    writeFileSync(cited.path, readFileSync(cited.path, 'utf8').replace(cited.text, '预算改为按月拨付，不再按季度。'));
    await invoke(page, 'verify_notes', { paths: [notes[0].path] });
    await reopen(page);
    await started(page);
    await page.click('.nav-item[data-view="files"]');
    const [root] = await invoke(page, 'list_roots', {});
    await expect_texts(page, [['.files-view [data-note-badge="folder"]', '1 篇笔记需要关注']]);
    await page.click(`.folder-tree .ui-row:has(.root-name:text-is("${root.name}"))`);
    const notes_row = `.files-view .ui-row:has(.name:text-is("notes"))`;
    await page.waitForSelector(`${notes_row} [data-note-badge="folder"][title="1 篇笔记需要关注"]`);
    assert.equal(await page.locator('.files-view .ui-row:has(.name:text-is("示例.md")) [data-note-badge]').count(), 0, 'a cited file shows a note badge');
    await page.dblclick(notes_row);
    await page.waitForSelector('.files-view .ui-row:has(.name:text-is("预算笔记.md")) [data-note-badge="changed"][title="笔记引用的原文已改"]');
    await checkBothThemes(page, 'the file browser with a note badge', { include: '.files-view' });
    await shot(page, 'files-note-badge');
  },

  // Photos from the system's file dialog, stored by the desktop: at most 4 a turn (the fifth refused with its
  // notice), shown as thumbnails loaded through the service, removable, sent with the question by their ids;
  // a photo-only question is sent as "请看这张照片".
  async photos(context) {
    const page = await ready(context);
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==', 'base64');
    const folder = path.join(path.dirname(setup.requestLog), 'pictures');
    mkdirSync(folder, { recursive: true });
    const files = Array.from({ length: 5 }, (_, i) => {
      const file = path.join(folder, `photo${i + 1}.png`);
      writeFileSync(file, png);
      return file;
    });
    await native('dialog', files);
    await page.click('button[aria-label="添加照片"]');
    await page.waitForSelector('.notice:has-text("每轮最多附加 4 张照片")');
    await wait_for(page, () => document.querySelectorAll('ul[aria-label="照片附件"] [data-photo-thumb="loaded"] img').length === 4 && !document.querySelector('.chip.muted'), 'four photos are attached with their thumbnails');
    // The thumbnails are the stored photos, read back through the service.
    assert.ok(logged('load_image').filter((a) => /chat-images/.test(a.path)).length >= 4, 'the thumbnails were not loaded from the stored photos');
    assert.equal(await page.getAttribute('ul[aria-label="照片附件"] li:first-child img', 'alt'), 'photo1.png');
    await checkBothThemes(page, 'the question box with photos', VIEW);
    await shot(page, 'ask-photos');
    await page.click('.photo-remove[aria-label="移除照片 photo4.png"]');
    await page.click('button[aria-label="发送问题"]');
    await answered(page, 1);
    const sent = logged('run_query').at(-1).query;
    assert.equal(sent.question, '请看这张照片');
    assert.equal(sent.images.length, 3);
    assert.ok(sent.images.every((id) => /^[0-9a-f]{32}\.png$/.test(id)), `the photos were not stored by the desktop: ${sent.images}`);
    assert.equal(logged('run_query').length, 1);
  },

  // The conversation list renames and deletes (with its undo).
  async conversations(context) {
    const page = await ready(context);
    const BACK = '.header .back-button';
    assert.equal(await page.locator(BACK).count(), 0, 'the home page has no back button');
    await ask(page, '项目');
    await answered(page, 1);
    // In the conversation the header leads back to the conversation list.
    await page.waitForSelector(`${BACK}[aria-label="返回会话列表"]`);
    await page.click(BACK);
    await page.waitForSelector('.history .row');
    assert.equal(await page.locator('.turn').count(), 0, 'the back button leaves the conversation');
    assert.equal(await page.locator(BACK).count(), 0, 'the list has no back button');
    // The wide layout draws no view title; the view's heading is there for screen readers only.
    assert.equal(await page.locator('.header .view-title:not(.visually-hidden)').count(), 0, 'no view title drawn in the wide layout');
    assert.equal((await page.textContent('.header h1.view-title.visually-hidden')).trim(), '问答');
    await page.click('.history .row .options');
    await page.click('.menu-item:has-text("重命名")');
    // Chosen from the menu, the dialog keeps the focus in its field: the menu's closing does not take it back.
    await page.waitForSelector('#rename-title');
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'rename-title', 'the title field has the focus');
    await page.fill('#rename-title', '  改过的标题  ');
    await page.click('.dialog-card button:has-text("保存")');
    await page.waitForSelector('.history .row .title:text-is("改过的标题")');
    assert.equal(logged('edit_conversation')[0].title, '改过的标题');
    await checkBothThemes(page, 'the conversation list', VIEW);
    await shot(page, 'ask-conversations');
    await page.click('.history .row .options');
    await page.click('.menu-item:has-text("删除")');
    await page.waitForSelector('.notice:has-text("已删除问答记录")');
    await wait_for(page, () => !document.querySelector('.history .row'), 'the conversation leaves the list');
    await page.click('.notice .button.primary');
    await page.waitForSelector('.notice:has-text("已恢复问答记录")');
    await page.waitForSelector('.history .row .title:text-is("改过的标题")');
    // Opening it again (from the keyboard) shows its turn, with the focus on the question box as the list gives way.
    await page.focus('.history .row .open');
    await page.keyboard.press('Enter');
    await answered(page, 1);
    await wait_for(page, (box) => document.activeElement?.matches(box), 'the focus goes to the question box', BOX);
    // Narrow, the header names the view while the conversation shows, and not on the home page.
    await page.setViewportSize({ width: 480, height: 800 });
    await page.waitForSelector('.frame.narrow .header .view-title:text-is("问答")');
    await page.waitForSelector(BACK);
    await checkBothThemes(page, 'the narrow header in a conversation', { include: '.header' });
    await shot(page, 'ask-conversation-narrow');
    await page.click(BACK);
    await page.waitForSelector('.history .row');
    assert.equal(await page.locator('.header .view-title:not(.visually-hidden)').count(), 0, 'no view title drawn on the home page');
    assert.equal(await page.locator(BACK).count(), 0, 'no back button on the home page');
    await page.setViewportSize({ width: 1280, height: 800 });
    await wait_for(page, () => !document.querySelector('.frame.narrow'), 'the layout turns wide');
    await page.click('.history .row .open');
    await answered(page, 1);
    await page.waitForSelector(BACK);
    await checkBothThemes(page, 'the header in a conversation', { include: '.header' });
    await shot(page, 'ask-conversation-wide');
    // In a longer language the header still fits the window: the back button and the shortcuts give way.
    const open_again = async () => {
      await reopen(page);
      await started(page);
      await page.click('.history .row .open');
      await answered(page, 1);
    };
    await save_settings(page, { language: 'es' });
    await open_again();
    await page.waitForSelector(`${BACK}[aria-label="Volver a las conversaciones"]`);
    for (const width of [1280, 960, 720]) {
      await page.setViewportSize({ width, height: 800 });
      await wait_for(page, () => {
        const header = document.querySelector('.header')?.getBoundingClientRect();
        const parts = [...document.querySelectorAll('.header .back-button, .header .nav, .header .shortcut')];
        return header && parts.length > 2 && parts.every((part) => {
          const box = part.getBoundingClientRect();
          return box.left >= header.left && box.right <= header.right + 0.5;
        });
      }, `the header fits at ${width} px`);
    }
    await shot(page, 'ask-conversation-es');
    await page.setViewportSize({ width: 1280, height: 800 });
    await save_settings(page, { language: 'zh-CN' });
    await open_again();
    await page.waitForSelector(`${BACK}[aria-label="返回会话列表"]`);

    // The help assistant: its own (empty) list, the suggestion as the placeholder, Tab takes it, and the
    // question goes as a help question; without a model the stand-in answers with an extract of its help,
    // whose citation opens the help document.
    await page.click('button:has-text("新对话")');
    await page.click('button:has-text("NUV Davo 助手")');
    await wait_for(page, () => document.querySelector('textarea[data-focus="question"]')?.placeholder === '怎么添加文件夹？', 'the first suggestion is offered');
    assert.equal(await page.locator('.history .row').count(), 0, 'the help list shows conversations about files');
    await page.focus(BOX);
    await page.keyboard.press('Tab');
    assert.equal(await page.inputValue(BOX), '怎么添加文件夹？');
    await page.keyboard.press('Enter');
    await until(async () => logged('run_query').at(-1)?.query.kind === 'ask_help', 'no help question was sent');
    await wait_for(page, () => document.querySelector('.turn:last-child')?.textContent?.includes('以下为帮助文档中与问题最相关的段落'), 'the help extract is shown in the turn');
    await page.locator('.turn:last-child .md-citation').first().click();
    await wait_for(page, () => document.querySelector('.source-preview .md-passage, .source-preview .line.in-passage'), 'the cited help passage is marked');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.source-preview'), 'the help passage closes');
    await checkBothThemes(page, 'a help question answered from the help', VIEW);
  },

  // Benchmark (not a test): long tasks (over 50 ms) while an answer is streamed as 3,000 deltas with 40
  // evidence candidates and 10 tool calls, and while a conversation of 200 turns opens and scrolls. The
  // baseline, measured in the same run, is the same 3,000 events delivered while no question runs (the view
  // ignores them). Figures go to ask-bench.json beside the screenshots.
  async bench(context) {
    const page = await bench_page(context);
    const since = () => page.evaluate(() => performance.now());
    const tasks = (t) => page.evaluate((t0) => window.__longtasks.filter((e) => e.start >= t0).map((e) => Math.round(e.duration)), t);
    const DELTA = '这一段说明预算的复核方式 [7]，';
    const figures = {};

    // Baseline: the events with no question running.
    let t0 = await since();
    let start = Date.now();
    for (let i = 0; i < 300; i += 1) await native('emit', 'main', 'query-progress', progress('nobody', { delta: DELTA }), 10);
    await page.waitForTimeout(500);
    figures.baseline = { ms: Date.now() - start, long_tasks: await tasks(t0) };

    await ask(page, '项目');
    await page.waitForSelector(STOP);
    const id = await running_id();
    const evidence = Array.from({ length: 40 }, (_, i) => ({
      id: 1000 + i, document_id: 1, path: `/bench/doc${i % 12}.md`, title: `doc${i % 12}.md`, heading: '', content: `passage ${i}`,
      start_line: i + 1, end_line: i + 2, source_ranges: [[0, 10]], source_spans: [], bm25: null, score: null, order: i, hash: `h${i % 15}`,
    }));
    const cdp = process.env.NUV_ASK_PROFILE ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.start');
    }
    // NUV_BENCH_TRACE=<file>: a Chromium trace of the stream, for what holds its tasks.
    const tracing = process.env.NUV_BENCH_TRACE ? page.context().browser() : null;
    if (tracing) await tracing.startTracing(page, { categories: ['devtools.timeline', 'toplevel', 'blink', 'v8', 'disabled-by-default-devtools.timeline', 'disabled-by-default-v8.cpu_profiler'] });
    t0 = await since();
    start = Date.now();
    await native('emit', 'main', 'query-progress', progress(id, { evidence }));
    for (let i = 0; i < 10; i += 1) {
      await native('emit', 'main', 'query-progress', progress(id, { tool: { call: tool_call(`b${i}`, { query: `检索 ${i}`, answer_offset: i * 50, elapsed_ms: 100 + i, source_count: 4 }), finished: true } }));
    }
    // 3,000 deltas as a model writes them: 300 paragraphs of ten pieces, each paragraph citing two sources.
    for (let i = 0; i < 300; i += 1) {
      await native('emit', 'main', 'query-progress', progress(id, { delta: '这一段说明预算的复核方式 [7]，' }), 9);
      await native('emit', 'main', 'query-progress', progress(id, { delta: '并引用了另一处原文 [23]，还有 **强调** 与 `code`。\n\n' }));
    }
    await wait_for(page, (n) => (document.querySelector('.turn:last-child .answer')?.textContent ?? '').split('强调').length > n, 'the streamed answer is on the page', 300);
    await page.waitForTimeout(500);
    if (tracing) writeFileSync(process.env.NUV_BENCH_TRACE, await tracing.stopTracing());
    figures.stream = { ms: Date.now() - start, long_tasks: await tasks(t0), citations: await page.locator('.turn:last-child .md-citation').count() };
    if (cdp) {
      // Where the time went: self time by function, the top 25.
      const { profile } = await cdp.send('Profiler.stop');
      const self = new Map();
      const gap = profile.timeDeltas ?? [];
      const by_id = new Map(profile.nodes.map((n) => [n.id, n]));
      profile.samples.forEach((id, i) => {
        const node = by_id.get(id);
        const name = `${node.callFrame.functionName || '(anon)'} ${node.callFrame.url.split('/').pop()}:${node.callFrame.lineNumber}`;
        self.set(name, (self.get(name) ?? 0) + (gap[i] ?? 0) / 1000);
      });
      // The longest run of samples without idle time (the long task), by its stacks.
      const runs = [];
      let run = null;
      profile.samples.forEach((id, i) => {
        const node = by_id.get(id);
        if (node.callFrame.functionName === '(idle)') {
          run = null;
          return;
        }
        if (!run) runs.push((run = { ms: 0, samples: [] }));
        run.ms += (gap[i] ?? 0) / 1000;
        run.samples.push([id, (gap[i] ?? 0) / 1000]);
      });
      const parent = new Map();
      for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
      const longest = runs.sort((x, y) => y.ms - x.ms)[0] ?? { ms: 0, samples: [] };
      const inside = new Map();
      for (const [id, ms] of longest.samples) {
        const chain = [];
        for (let nid = id; nid !== undefined && chain.length < 7; nid = parent.get(nid)) {
          const f = by_id.get(nid).callFrame;
          chain.push(`${f.functionName || '?'}@${f.url.split('/').pop()}:${f.lineNumber}`);
        }
        const key = chain.join(' < ');
        inside.set(key, (inside.get(key) ?? 0) + ms);
      }
      figures.longest_run = Math.round(longest.ms);
      figures.inside = [...inside.entries()].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([n, ms]) => `${Math.round(ms)} ms ${n}`);
      figures.profile = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([n, ms]) => `${Math.round(ms)} ms ${n}`);
    }
    await page.click(STOP);
    await wait_for(page, () => document.querySelector('.turn[data-status="stopped"]'), 'the streamed turn stops');
    write_figures('ask-bench-stream.json', figures);
  },

  // Benchmark, second part (the stand-in answering at once): a conversation of 200 turns, rewritten through
  // replace_messages, opened from the list and scrolled end to end.
  async bench_turns(context) {
    const page = await bench_page(context);
    const since = () => page.evaluate(() => performance.now());
    const tasks = (t) => page.evaluate((t0) => window.__longtasks.filter((e) => e.start >= t0).map((e) => Math.round(e.duration)), t);
    const figures = {};
    await ask(page, '项目');
    await answered(page, 1);
    const [conversation] = await invoke(page, 'list_conversations');
    const one = conversation.messages[0];
    const messages = Array.from({ length: 200 }, (_, i) => ({ ...one, question: `第 ${i + 1} 个问题`, answer: `${one.answer}\n\n第 ${i + 1} 轮的补充 [1]。` }));
    await invoke(page, 'replace_messages', { id: conversation.id, messages });
    await page.click('button:has-text("新对话")');
    // The list is read again (the service would say "history-changed" after a change of another window).
    await native('emit', 'main', 'history-changed', null);
    await page.waitForTimeout(500);
    await page.waitForSelector('.history .row');
    // The open and the scroll are traced for their longest main-thread tasks and the time they took in all;
    // NUV_BENCH_TRACE=<file> keeps a detailed trace of each (file.open.json, file.scroll.json).
    const tracing = page.context().browser();
    const detailed = process.env.NUV_BENCH_TRACE;
    const categories = detailed ? ['devtools.timeline', 'toplevel', 'blink', 'v8', 'disabled-by-default-devtools.timeline', 'disabled-by-default-v8.cpu_profiler'] : TASK_TRACE.categories;
    const traced = async (figure, name) => {
      const buffer = await tracing.stopTracing();
      if (detailed) writeFileSync(detailed.replace(/(\.json)?$/, `.${name}.json`), buffer);
      const all = main_thread_tasks(buffer);
      figure.longest = all.slice(0, 3);
      figure.busy_ms = all.reduce((sum, ms) => sum + ms, 0);
    };
    await tracing.startTracing(page, { categories });
    // The page's script heap after a full collection and its element count, before and after the open.
    const cdp = await page.context().newCDPSession(page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const { usedSize } = await cdp.send('Runtime.getHeapUsage');
      return { heap_mb: Math.round(usedSize / 104857.6) / 10, elements: await page.evaluate(() => document.getElementsByTagName('*').length) };
    };
    figures.before_open = await heap();
    let t0 = await since();
    let start = Date.now();
    await page.click('.history .row .open');
    await wait_for(page, () => document.querySelectorAll('.turn').length === 200, 'the 200 turns show');
    await page.waitForTimeout(500);
    figures.open_200 = { ms: Date.now() - start, long_tasks: await tasks(t0) };
    await traced(figures.open_200, 'open');
    figures.after_open = await heap();
    await tracing.startTracing(page, { categories });
    t0 = await since();
    start = Date.now();
    await page.evaluate(async () => {
      const scroller = document.querySelector('.scroller');
      const step = scroller.scrollHeight / 120;
      for (let i = 0; i <= 120; i += 1) {
        scroller.scrollTop = scroller.scrollHeight - i * step;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      }
    });
    figures.scroll_200 = { ms: Date.now() - start, long_tasks: await tasks(t0) };
    await traced(figures.scroll_200, 'scroll');
    write_figures('ask-bench-turns.json', figures);
  },
};

await runScenario(scenarios, scenario, LIMIT_MS, console.error);
process.exit(process.exitCode ?? 0);
