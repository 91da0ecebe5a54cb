// The document view in Chromium on the development page of the library's views (web/tests/library/), with
// doubles of the frame and the shell: a Markdown document with find, the editor road, the original file and
// the note when the file changed elsewhere; an image; PDF pages; a file the index has no text of; a failure;
// a hostile document, none of whose frames ever enters the page; axe-core in the light and the dark theme.
// With --bench it measures the long tasks (over 50 ms, the Long Tasks API) of a 20 MB text opened and
// scrolled in the view, against the large-document reader alone in the same run; figures are printed, never
// asserted. NUV_LIBRARY_SHOTS=<folder> keeps screenshots (light and dark, wide and narrow). Skipped when
// Chromium is absent.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { now, open_page, run_built_page, scroll_through, summary, tasks_since } from './built_page.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';
import { checkBothThemes } from '../../tests/browser/axe.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const bench = process.argv.includes('--bench');
const shots = process.env.NUV_LIBRARY_SHOTS;
// A 2 x 2 PNG, as the service's image source.
const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';
const MARKDOWN = '# 读书笔记\n\n关于**知识库**的几点想法：知识库要常用。\n\n- 第一条\n- 第二条：知识库\n\n见 [报告](report.md)。\n';

// The shell's answers, installed before the page loads; `window.__hash` and `window.__big` change them.
function answers({ png, markdown }) {
  window.__hash = 'h1';
  window.__answers = {
    read_document: ({ path }) => {
      if (path === '/kb/notes.md') return { id: 1, path, name: 'notes.md', body: window.__body ?? markdown, hash: window.__hash };
      if (path === '/kb/report.md') return { id: 2, path, source_path: '/kb/report.docx', name: 'report.md', body: '# Report\n', hash: 'r1' };
      // The benchmark's reply is written ahead, as the native side writes it.
      if (path === '/kb/big.txt') return window.__big_reply ? { __json_text: window.__big_reply } : { id: 3, path, name: 'big.txt', body: window.__big, hash: 'b1' };
      throw `文件不存在：${path}`;
    },
    preview_document: ({ path }) => `preview of ${path}`,
    load_image: () => png,
    preview_pdf_page: ({ index }) => ({ pages: 3, src: png, index }),
    open_source_file: () => null,
    reveal_path: () => null,
    // "ok" registers; "fail" refuses with window.__media_failure; "hold" waits for window.__release_media().
    open_media_preview: ({ id }) => {
      window.__media_ids = [...(window.__media_ids ?? []), id];
      if (window.__media === 'fail') throw window.__media_failure;
      if (window.__media === 'hold') return new Promise((resolve) => (window.__release_media = () => resolve(null)));
      return null;
    },
    close_media_preview: () => null,
    get_docling_status: () => window.__docling_status,
    install_docling_from_resource: () => {
      window.__docling_status = { ...window.__docling_status, running: true, stage: 'downloading', downloaded: 41943040, total: 104857600, percent: 40 };
      return null;
    },
    install_docling_profiles: () => null,
    install_docling: () => null,
    cancel_docling_install: () => {
      window.__docling_status = { ...window.__docling_status, running: false, installed: true, stage: '', percent: null, total: null, downloaded: 0,
        profiles: window.__docling_status.profiles.map((p) => (p.id === 'documents' ? { ...p, installed: true } : p)) };
      return null;
    },
    uninstall_docling: () => {
      window.__docling_status = { ...window.__docling_status, installed: false, profiles: window.__docling_status.profiles.map((p) => ({ ...p, installed: false })) };
      return window.__docling_status;
    },
    // A reply given as JSON text (`window.__reply_text`); the event "after" follows it.
    echo_text: () => {
      setTimeout(() => window.__emit('after', 'late'), 0);
      return { __json_text: window.__reply_text };
    },
    reveal_docling_log: () => {
      throw '尚未生成安装日志';
    },
  };
  window.__docling_status = {
    installed: false, running: false, stage: '', message: '', downloaded: 0, total: null, percent: null, error: null,
    packages_done: 0, packages_total: 0, formats: [], builtin_formats: [],
    profiles: [{ id: 'documents', installed: false, extensions: ['pdf', 'docx'] }, { id: 'media', installed: false, extensions: ['mp3', 'mp4'] }],
    requested_profiles: [],
  };
}

// A second of silence as a WAV file, which the media scheme's double serves.
function wav() {
  const samples = 8000;
  const out = Buffer.alloc(44 + samples);
  out.write('RIFF', 0, 'latin1');
  out.writeUInt32LE(36 + samples, 4);
  out.write('WAVEfmt ', 8, 'latin1');
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(8000, 24);
  out.writeUInt32LE(8000, 28);
  out.writeUInt16LE(1, 32);
  out.writeUInt16LE(8, 34);
  out.write('data', 36, 'latin1');
  out.writeUInt32LE(samples, 40);
  out.fill(128, 44);
  return out;
}

// Frames that a document's text may try to put into the page: a frame of the page's own origin (srcdoc,
// about:blank) would reach the shell's command bridge as the page does.
const HOSTILE_FRAMES = [
  '<iframe srcdoc="<script>parent.__NUV__.invoke(\'list_roots\')</script>"></iframe> after the frame',
  '<iframe src="about:blank"></iframe>',
  '<IFRAME SRCDOC=x>',
  '<iframe/srcdoc="x"/src="about:srcdoc">',
  '<div srcdoc="<script>1</script>">srcdoc on a div</div>',
  '<frameset><frame src="about:blank"></frameset>',
  '<object data="data:text/html,<script>1</script>" type="text/html"></object>',
  '<object data="index.html"></object>',
  '<embed src="about:blank" type="text/html">',
  '<portal src="about:blank"></portal><fencedframe></fencedframe>',
  '<svg><foreignObject><iframe srcdoc="x"></iframe></foreignObject></svg>',
  '<math><annotation-xml encoding="text/html"><iframe srcdoc="x"></iframe></annotation-xml></math>',
  '<noscript><p title="</noscript><iframe srcdoc=x>"></noscript>',
  '<!--><iframe srcdoc=x>-->',
  '<table><tr><td><iframe srcdoc="x"></iframe></td></tr></table>',
  '<details open><summary>s</summary><iframe srcdoc="x"></iframe></details>',
  '- item\n\n  > <iframe srcdoc="x"></iframe>',
  '[<iframe srcdoc="x"></iframe>](https://example.com)',
  '$\\href{javascript:alert(1)}{x}$ and $$\\htmlData{srcdoc=x}{y}$$',
];
const FRAME_SELECTOR = 'iframe, frame, frameset, object, embed, portal, fencedframe, [srcdoc]';

// Before any script of the page: notes every frame element (or srcdoc attribute) that ever enters the page.
function watch_frames() {
  window.__frames_seen = [];
  const frame = /^(?:iframe|frame|frameset|object|embed|portal|fencedframe)$/;
  const note = (node) => {
    if (!(node instanceof Element)) return;
    for (const element of [node, ...node.querySelectorAll('*')]) {
      if (frame.test(element.localName) || element.hasAttribute('srcdoc')) window.__frames_seen.push(element.outerHTML.slice(0, 80));
    }
  };
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) note(node);
      if (record.type === 'attributes') note(record.target);
    }
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['srcdoc'] });
}

async function open(browser, base, { viewport = { width: 1100, height: 800 }, theme = 'light', piece = 'document' } = {}) {
  const opened = await open_page(browser, `${base}?theme=${theme}&piece=${piece}`, {
    viewport,
    init: [[answers, { png: PNG, markdown: MARKDOWN }]],
  });
  await opened.page.waitForSelector('.host').catch((error) => {
    throw new Error(`${error.message}\npage errors: ${opened.page.errors.join('\n')}`);
  });
  return opened;
}

const show = (page, target) => page.evaluate((t) => void window.__show(t), target);
const calls = (page, command) => page.evaluate((c) => window.__calls.filter((call) => call.command === c).map((call) => call.args), command);
const logged = (page, line) => wait_for(page, (l) => window.__log.includes(l), `the frame is asked "${line}"`, line);

async function screenshots(browser, base, name, prepare) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  for (const theme of ['light', 'dark']) {
    for (const [width, height, size] of [[1100, 800, 'wide'], [420, 800, 'narrow']]) {
      const { context, page } = await open(browser, base, { viewport: { width, height }, theme });
      await prepare(page);
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(shots, `${name}-${theme}-${size}.png`) });
      await context.close();
    }
  }
}

const open_notes = async (page) => {
  await show(page, { path: '/kb/notes.md', name: 'notes.md', terms: ['知识库'] });
  await page.waitForSelector('.markdown-reader h1');
};

const cases = {
  async 'a reply of megabytes is read in pieces: the same value as the whole text parsed, in its order'(browser, base) {
    const { context, page } = await open(browser, base);
    const result = await page.evaluate(async () => {
      // Every kind of escape, and characters of two units, at every offset against the pieces' cuts.
      const unit = 'ab"\\\u0001\ud800é😀知\n\u2028/c';
      const long = unit.repeat(Math.ceil(3_000_000 / unit.length));
      const text = `{"__proto__":${JSON.stringify(long.slice(0, 70001))},"body":${JSON.stringify(long)},"list":[1,${JSON.stringify(long.slice(1))},"short",null,{"k":true}]}`;
      window.__reply_text = text;
      const order = [];
      await window.__NUV__.listen('after', (event) => order.push(event.payload));
      const value = await window.__NUV__.invoke('echo_text');
      order.push('answer');
      await new Promise((resolve) => setTimeout(resolve, 50));
      const whole = JSON.parse(text);
      return {
        same: JSON.stringify(value) === JSON.stringify(whole) && value.body === whole.body && value.list[1] === whole.list[1],
        own: Object.getPrototypeOf(value) === Object.prototype && Object.hasOwn(value, '__proto__') && value.__proto__ === whole.__proto__,
        order,
      };
    });
    assert.deepEqual(result, { same: true, own: true, order: ['answer', 'late'] });
    await context.close();
  },

  async 'a Markdown document: terms marked, find, the editor, the original file, a change elsewhere'(browser, base) {
    const { context, page } = await open(browser, base);
    // Nothing opened: the view points to the file list.
    await page.waitForSelector('.document-empty');
    await page.click('.document-empty .button');
    await logged(page, 'switch files');
    await checkBothThemes(page, 'the empty document view');

    await open_notes(page);
    assert.equal(await page.textContent('.document-head h2'), 'notes.md');
    assert.equal(await page.locator('.markdown-reader mark.term').count(), 3, 'the search terms are marked');
    assert.deepEqual(await calls(page, 'read_document'), [{ path: '/kb/notes.md' }]);
    await checkBothThemes(page, 'a Markdown document');

    // Ctrl+F finds in the text; Escape closes the find bar.
    await page.click('.markdown-reader');
    await page.keyboard.press('Control+f');
    await page.waitForSelector('.document-find input');
    await page.keyboard.type('第');
    await wait_for(page, () => document.querySelectorAll('.markdown-reader mark.find').length === 2, 'two matches are marked');
    await checkBothThemes(page, 'the find bar');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.document-find'), 'the find bar closes');

    // The editor gets the document as it was read, with its fingerprint.
    await page.click('button[aria-label="编辑"]');
    await logged(page, 'edit /kb/notes.md h1');
    await page.click('button[aria-label="打开原文件"]');
    await page.click('button[aria-label="在文件资源管理器中打开"]');
    await wait_for(page, () => window.__calls.some((c) => c.command === 'reveal_path'), 'the file is revealed');
    assert.deepEqual(await calls(page, 'open_source_file'), [{ path: '/kb/notes.md' }]);

    // The library changes but this file does not: no note. Then the file changes: the note offers the new text.
    await page.evaluate(() => window.__emit('data-changed', null));
    await wait_for(page, () => window.__calls.filter((c) => c.command === 'read_document').length === 2, 'the text is read again');
    await page.waitForTimeout(100);
    assert.equal(await page.locator('.document-note').count(), 0, 'a note without a change');
    await page.evaluate(() => {
      window.__hash = 'h2';
      window.__body = '# 新的标题\n';
      window.__emit('data-changed', null);
    });
    await page.waitForSelector('.document-note');
    assert.equal(await page.textContent('.markdown-reader h1'), '读书笔记', 'the text shown stays until asked');
    await checkBothThemes(page, 'the changed-file note');
    await page.click('.document-note .button');
    await wait_for(page, () => document.querySelector('.markdown-reader h1')?.textContent === '新的标题', 'the new text shows');
    assert.equal(await page.locator('.document-note').count(), 0);
    await page.click('button[aria-label="编辑"]');
    await logged(page, 'edit /kb/notes.md h2');
    assert.deepEqual(page.errors, []);
    await context.close();
  },

  async 'a converted document, reached by a link of another, opens its source file'(browser, base) {
    const { context, page } = await open(browser, base);
    await open_notes(page);
    await page.click('.markdown-reader a:has-text("报告")');
    await page.waitForSelector('.document-source');
    assert.equal(await page.textContent('.document-head h2'), 'report.md');
    assert.match(await page.textContent('.document-source'), /转换自 \/kb\/report\.docx/);
    await page.click('button[aria-label="打开原文件"]');
    await wait_for(page, () => window.__calls.some((c) => c.command === 'open_source_file'), 'the original opens');
    assert.deepEqual(await calls(page, 'open_source_file'), [{ path: '/kb/report.docx' }]);
    await context.close();
  },

  async 'an image, PDF pages, a file without indexed text and a failure'(browser, base) {
    const { context, page } = await open(browser, base);
    await show(page, { path: '/kb/photo.png', name: 'photo.png' });
    await page.waitForSelector('.image-reader img');
    assert.equal(await page.getAttribute('.image-reader img', 'src'), PNG);
    assert.equal(await page.locator('button[aria-label="编辑"]').count(), 0, 'an image is not edited');
    assert.deepEqual(await calls(page, 'read_document'), [], 'an image is not read as text');
    await checkBothThemes(page, 'an image');

    await show(page, { path: '/kb/paper.pdf', name: 'paper.pdf' });
    await page.waitForSelector('.pdf-page img');
    await wait_for(page, () => /共 3 页/.test(document.querySelector('.page-count')?.textContent ?? ''), 'the page count shows');
    await page.click('button[aria-label="下一页"]');
    await wait_for(page, () => document.querySelector('.pdf-page img')?.alt === '第 2 页', 'the second page shows');
    assert.deepEqual((await calls(page, 'preview_pdf_page')).map((a) => a.index), [0, 1]);
    await checkBothThemes(page, 'a PDF page');

    await show(page, { path: '/kb/data.csv', name: 'data.csv', indexed: false });
    await wait_for(page, () => document.querySelector('.text-reader, .plain-reader, [role="document"]')?.textContent?.includes('preview of /kb/data.csv'), 'the preview text shows');
    assert.equal(await page.isDisabled('button[aria-label="编辑"]'), true, 'a preview is not edited');

    await show(page, { path: '/kb/broken.md', name: 'broken.md' });
    await page.waitForSelector('.content-error');
    assert.equal(await page.textContent('.content-error'), '文件不存在：/kb/broken.md');
    await checkBothThemes(page, 'a file that cannot be read');
    await context.close();
  },

  async 'media in the file preview: registered under a new id each time, released when closed'(browser, base) {
    const { context, page } = await open(browser, base, { piece: 'none' });
    // The media scheme: audio is served, video is left waiting, "broken" is refused.
    await page.route('http://nuv-media.localhost/**', (route) => {
      const mode = route.request().url().includes('broken') ? 'broken' : null;
      return page.evaluate(() => window.__media_mode ?? 'audio').then((served) => {
        if (mode === 'broken' || served === 'broken') return route.fulfill({ status: 404, body: '' });
        if (served === 'video') return undefined;
        return route.fulfill({ status: 200, contentType: 'audio/wav', body: wav() });
      });
    });
    const preview = (name, not_indexed = true) =>
      page.evaluate(([n, flag]) => void window.__preview({ entry: { path: `/kb/${n}`, name: n, directory: false, symlink: false }, not_indexed: flag }), [name, not_indexed]);
    const close = async () => {
      await page.keyboard.press('Escape');
      await wait_for(page, () => !document.querySelector('.named-preview-dialog'), 'the preview closes');
    };
    const ids = () => page.evaluate(() => window.__media_ids ?? []);
    const closed = async () => (await calls(page, 'close_media_preview')).map((a) => a.id);

    // .MP3 plays in an audio element from the media scheme's address for the id.
    await preview('song.MP3');
    await page.waitForSelector('.named-preview-dialog .media-preview audio[controls]');
    const [first] = await ids();
    assert.match(first, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(await page.getAttribute('.media-preview audio', 'src'), `http://nuv-media.localhost/${first}`);
    assert.deepEqual(await calls(page, 'open_media_preview'), [{ path: '/kb/song.MP3', id: first }]);
    await checkBothThemes(page, 'the audio preview');
    await close();
    await wait_for(page, () => window.__calls.some((c) => c.command === 'close_media_preview'), 'the registration is released');
    assert.deepEqual(await closed(), [first]);

    // The same file again: another id, released in its turn.
    await preview('song.MP3');
    await page.waitForSelector('.media-preview audio');
    const second = (await ids())[1];
    assert.notEqual(second, first);
    await close();
    await wait_for(page, () => window.__calls.filter((c) => c.command === 'close_media_preview').length === 2, 'the second registration is released');
    assert.deepEqual(await closed(), [first, second]);

    // .MOV is a video, played inline.
    await page.evaluate(() => (window.__media_mode = 'video'));
    await preview('clip.MOV');
    await page.waitForSelector('.media-preview video[controls][playsinline]');
    await checkBothThemes(page, 'the video preview');
    await close();

    // An indexed media file is read as its text, not played.
    await preview('talk.mp3', false);
    await page.waitForSelector('.named-preview-dialog .content-error, .named-preview-dialog [role="document"]');
    assert.equal(await page.locator('.named-preview-dialog .media-preview').count(), 0);
    await close();

    // A refused open shows the text as it came, with the button to the default application; nothing is
    // released later.
    await page.evaluate(() => {
      window.__media = 'fail';
      window.__media_failure = '不支持此文件格式';
    });
    const before = (await closed()).length;
    await preview('song.wav');
    await page.waitForSelector('.media-preview [role="alert"]');
    assert.equal(await page.textContent('.media-preview [role="alert"]'), '不支持此文件格式');
    await checkBothThemes(page, 'a media file that cannot be opened');
    await page.click('.media-preview .button.outline');
    await wait_for(page, () => window.__calls.some((c) => c.command === 'open_source_file'), 'the original opens');
    assert.deepEqual(await calls(page, 'open_source_file'), [{ path: '/kb/song.wav' }]);
    // The opener's failure shows in the dialog.
    await page.evaluate(() => {
      window.__answers.open_source_file = () => {
        throw '原文件不可用';
      };
    });
    await page.click('.media-preview .button.outline');
    await wait_for(page, () => document.querySelector('.preview-failure')?.textContent === '原文件不可用', 'the opener failure shows');
    await close();
    await page.waitForTimeout(200);
    assert.equal((await closed()).length, before, 'a failed open is not released');

    // Closed while the open still runs: released as soon as it completes, and no player is shown.
    await page.evaluate(() => (window.__media = 'hold'));
    await preview('late.mp3');
    await page.waitForSelector('.media-preview [role="status"]');
    const late = (await ids()).at(-1);
    await close();
    await page.evaluate(() => window.__release_media());
    await wait_for(page, (id) => window.__calls.some((c) => c.command === 'close_media_preview' && c.args.id === id), 'the late registration is released', late);

    // The element cannot play what it got: the error replaces the player; the registration stays until closed.
    await page.evaluate(() => {
      window.__media = 'ok';
      window.__media_mode = 'broken';
    });
    await preview('broken.mp3');
    await wait_for(page, () => document.querySelector('.media-preview [role="alert"]')?.textContent === '无法播放此媒体文件。', 'the player error shows');
    const broken = (await ids()).at(-1);
    assert.ok(!(await closed()).includes(broken));
    await close();
    await wait_for(page, (id) => window.__calls.some((c) => c.command === 'close_media_preview' && c.args.id === id), 'released on close', broken);
    assert.deepEqual(page.errors, []);
    await context.close();
  },

  async 'the document component: state, install with progress, cancel, uninstall, the log'(browser, base) {
    const { context, page } = await open(browser, base, { piece: 'none' });
    await page.evaluate(() => void window.__docling(true));
    await page.waitForSelector('.docling-dialog .docling-state');
    assert.match(await page.textContent('.docling-dialog .docling-state'), /未安装/);
    await checkBothThemes(page, 'the document-component dialog');

    // The default install takes the bundled resource for the documents profile; the state is read again at
    // once, then every 700 ms while it runs.
    await page.click('.docling-dialog .button.primary');
    await page.waitForSelector('.docling-dialog progress');
    assert.deepEqual(await calls(page, 'install_docling_from_resource'), [{ profiles: ['documents'] }]);
    assert.equal(await page.getAttribute('.docling-dialog progress', 'value'), '40');
    assert.match(await page.textContent('.docling-progress'), /40\.0 MB \/ 100 MB/);
    const reads = (await calls(page, 'get_docling_status')).length;
    await page.waitForTimeout(1600);
    assert.ok((await calls(page, 'get_docling_status')).length >= reads + 2, 'the state is read often while it runs');
    await checkBothThemes(page, 'an installation in progress');

    // Cancelling (this double then reports the documents installed); media through the command line.
    await page.click('.docling-dialog .button:has-text("取消安装")');
    await wait_for(page, () => /已安装/.test(document.querySelector('.docling-state')?.textContent ?? ''), 'the new state shows');
    await page.click('.docling-profile:has-text("音频与视频") input');
    await page.click('.docling-dialog .button.primary');
    await wait_for(page, () => window.__calls.some((c) => c.command === 'install_docling_profiles'), 'media is installed');
    assert.deepEqual(await calls(page, 'install_docling_profiles'), [{ profiles: ['media'] }]);

    // The log that does not exist yet says so.
    await page.click('.docling-dialog .button:has-text("查看安装日志")');
    await wait_for(page, () => [...document.querySelectorAll('.docling-error')].some((e) => e.textContent === '尚未生成安装日志'), 'the log failure shows');

    // Uninstalling asks first; the answer is the new state.
    await page.click('.docling-dialog .button.danger');
    await page.waitForSelector('.docling-confirm');
    await checkBothThemes(page, 'the uninstall question');
    await page.click('.docling-confirm .button.danger');
    await wait_for(page, () => /未安装/.test(document.querySelector('.docling-state')?.textContent ?? ''), 'uninstalled');
    assert.equal((await calls(page, 'uninstall_docling')).length, 1);
    await page.keyboard.press('Escape');
    await wait_for(page, () => window.__log.includes('docling closed'), 'the dialog closes');
    const after = (await calls(page, 'get_docling_status')).length;
    await page.waitForTimeout(3500);
    assert.equal((await calls(page, 'get_docling_status')).length, after, 'no reading after the dialog closed');
    assert.deepEqual(page.errors, []);
    await context.close();
  },

  async screenshots(browser, base) {
    await screenshots(browser, base, 'document-markdown', async (page) => {
      await open_notes(page);
      await page.evaluate(() => {
        window.__hash = 'h2';
        window.__emit('data-changed', null);
      });
      await page.waitForSelector('.document-note');
    });
    await screenshots(browser, base, 'document-pdf', async (page) => {
      await show(page, { path: '/kb/paper.pdf', name: 'paper.pdf' });
      await page.waitForSelector('.pdf-page img');
    });
    await screenshots(browser, base, 'document-empty', async (page) => page.waitForSelector('.document-empty'));
    await screenshots(browser, base, 'docling-installing', async (page) => {
      await page.evaluate(() => void window.__docling(true));
      await page.waitForSelector('.docling-dialog .button.primary');
      await page.click('.docling-dialog .button.primary');
      await page.waitForSelector('.docling-dialog progress');
    });
  },

  async 'a hostile document: no element of it ever is a frame'(browser, base) {
    const { context, page } = await open_page(browser, `${base}?theme=light&piece=document`, {
      init: [[answers, { png: PNG, markdown: MARKDOWN }], [watch_frames, null]],
    });
    await page.waitForSelector('.host');
    const frames_before = await page.evaluate(() => window.frames.length);
    await page.evaluate((body) => (window.__body = body), HOSTILE_FRAMES.join('\n\n') + '\n\nEND-OF-HOSTILE\n');
    await show(page, { path: '/kb/notes.md', name: 'notes.md' });
    await page.waitForFunction(() => document.querySelector('.markdown-reader')?.textContent?.includes('END-OF-HOSTILE'));
    await page.waitForTimeout(300);
    const found = await page.evaluate(
      (selector) => ({
        frames: window.frames.length,
        live: [...document.querySelectorAll(selector)].map((e) => e.outerHTML.slice(0, 80)),
        seen: window.__frames_seen,
        text: document.querySelector('.markdown-reader').textContent.includes('after the frame'),
      }),
      FRAME_SELECTOR,
    );
    assert.deepEqual(found.seen, [], 'a frame was put into the page while the document was shown');
    assert.deepEqual(found.live, []);
    assert.equal(found.frames, frames_before, 'the page has no more frames than before');
    assert.equal(found.text, true, 'the text around the refused frames is shown');
    await context.close();
  },
};

// --- benchmarks (figures only) ------------------------------------------------------------------------------
// --- benchmarks (figures only) ------------------------------------------------------------------------------
// The same 20 MB text: in the large-document reader alone (the baseline), then opened in the document view
// through "read_document"; each opened, then scrolled end to end in 120 steps.
async function twenty_megabytes(browser, base, piece) {
  const { context, page } = await open(browser, base, { piece });
  await page.evaluate(() => {
    const words = ['知识库', 'vector', 'needle', '索引', 'search', 'the', 'document', '段落'];
    const lines = [];
    let size = 0;
    for (let i = 0; size < 20 * 1048576; i += 1) {
      const line = `${i}: ${Array.from({ length: 8 }, (_, k) => words[(i * 7 + k) % words.length]).join(' ')}`;
      lines.push(line);
      size += line.length + 1;
    }
    // Flat, as a text read from JSON is (a joined text is a rope until first read).
    window.__big = JSON.parse(JSON.stringify(lines.join('\n')));
    window.__big_reply = JSON.stringify({ id: 3, path: '/kb/big.txt', name: 'big.txt', body: window.__big, hash: 'b1' });
  });
  const since_open = await now(page);
  if (piece === 'reader') {
    await page.evaluate(() => void window.__reader(window.__big));
    await wait_for(page, () => window.__log.includes('reader ready'), 'the reader is ready', null, 60000);
  } else {
    await show(page, { path: '/kb/big.txt', name: 'big.txt' });
  }
  await page.waitForSelector('.line');
  const opened = Math.round((await now(page)) - since_open);
  const open_tasks = await tasks_since(page, since_open);
  const since_scroll = await now(page);
  await scroll_through(page, '.text-scroll', 120);
  const scroll_tasks = await tasks_since(page, since_scroll);
  await context.close();
  return { opened, open_tasks, scroll_tasks };
}

// A warm-up pair first (fonts, chunks); then three pairs, alternately, and the medians.
async function twenty_megabytes_bench(browser, base) {
  await twenty_megabytes(browser, base, 'reader');
  await twenty_megabytes(browser, base, 'document');
  const runs = { reader: [], document: [] };
  for (let i = 0; i < 3; i += 1) {
    for (const piece of ['reader', 'document']) runs[piece].push(await twenty_megabytes(browser, base, piece));
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const line = (name, list) =>
    `${name}: open median ${median(list.map((r) => r.opened))} ms (per run: ${list.map((r) => summary(r.open_tasks)).join('; ')}); ` +
    `scroll end to end in 120 steps (per run: ${list.map((r) => summary(r.scroll_tasks)).join('; ')})`;
  const ratio = median(runs.document.map((r) => r.opened)) / median(runs.reader.map((r) => r.opened));
  return [
    line('large-document reader alone (baseline)', runs.reader),
    line('document view through read_document', runs.document),
    `open time, document view / reader ${ratio.toFixed(2)}`,
  ].join('\n  ');
}

await run_built_page({
  name: 'document',
  config: path.join(here, 'harness', 'vite.config.mjs'),
  root: path.join(here, 'library'),
  cases,
  benches: bench ? { '20 MB text': twenty_megabytes_bench } : null,
});
