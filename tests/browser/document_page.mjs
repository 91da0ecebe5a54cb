// The library's reading side in Chromium against the real application on the headless shell: the folder
// picker adds a folder with its indexing options, and the file preview shows a Markdown file, an image and
// the pages of a PDF, each opened the way the quick search hands a file over. axe-core runs over every
// dialog opened, light and dark; screenshots (wide and narrow, light and dark) go to the build directory.
// Started by src/app/tests/document_page_test.cpp:
//   node document_page.mjs <scenario>
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import { runScenario } from './chromium.mjs';
import { checkBothThemes } from './axe.mjs';
import { LIMIT_MS, asked, crc32, invoke, native, open, reopen, save_settings, scenario, setup, started, until, wait_for } from './app_harness.mjs';

// The test's home: the stand-in's request log lies in the test's folder, beside the home.
const home = path.join(path.dirname(setup.requestLog ?? '.'), 'home');
const library = path.join(home, 'Library');

// --- fixtures ----------------------------------------------------------------------------------------------
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
// A PNG of `width` x `height`: a blue square on an orange ground.
function png(width, height) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const inside = x > width / 4 && x < (width * 3) / 4 && y > height / 4 && y < (height * 3) / 4;
      row.set(inside ? [40, 90, 220] : [240, 150, 40], 1 + x * 3);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
// A PDF of `pages` pages, each with a coloured bar, its cross-reference table exact.
function pdf(pages) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>'];
  const kids = Array.from({ length: pages }, (_, i) => `${3 + 2 * i} 0 R`).join(' ');
  objects.push(`<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`);
  for (let i = 0; i < pages; i++) {
    const stream = `${0.2 + 0.3 * i} 0.4 0.8 rg 40 40 ${120 + 60 * i} 60 re f`;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents ${4 + 2 * i} 0 R >>`);
    objects.push(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`);
  }
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((object, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

function write_library() {
  mkdirSync(path.join(library, 'Sub folder'), { recursive: true });
  mkdirSync(path.join(library, '.hidden'), { recursive: true });
  writeFileSync(path.join(library, '读书笔记.md'), '# 读书笔记\n\n关于**知识库**的几点想法。\n\n- 第一条\n- 第二条\n');
  writeFileSync(path.join(library, 'photo.png'), png(96, 64));
  writeFileSync(path.join(library, 'paper.pdf'), pdf(2));
}

// --- helpers -----------------------------------------------------------------------------------------------
const shot = async (page, name) => {
  mkdirSync(setup.screenshots, { recursive: true });
  await page.mouse.move(5, page.viewportSize().height - 5);
  await page.screenshot({ path: path.join(setup.screenshots, `${name}.png`) });
};

// Screenshots of what is open, light and dark, wide and narrow; the page is left wide and light.
async function shots(page, name) {
  for (const [size, viewport] of [['wide', { width: 1280, height: 800 }], ['narrow', { width: 480, height: 800 }]]) {
    await page.setViewportSize(viewport);
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      await page.waitForTimeout(150);
      await shot(page, `${name}-${theme}-${size}`);
    }
  }
  await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
  await page.setViewportSize({ width: 1280, height: 800 });
}

// Opens `name` of the library the way the quick search hands a file over.
async function preview(page, name) {
  const file = path.join(library, name);
  await invoke(page, 'open_quick_search_result', {
    request: { query: '', candidate: null, entry: { path: file, name, directory: false, symlink: false }, deep: false },
  });
  await page.waitForSelector('.named-preview-dialog');
  await wait_for(page, (n) => document.querySelector('.named-preview-dialog .dialog-title')?.textContent === n, `the preview of ${name} opens`, name);
}

async function close_dialog(page) {
  await page.keyboard.press('Escape');
  await wait_for(page, () => !document.querySelector('.dialog-card'), 'the dialog closes');
}

const scenarios = {
  async library(context) {
    write_library();
    const page = await open(context);
    await started(page);

    // The folder picker opens on the home folder, with the quick locations beside it.
    await page.click('.library-head button[aria-label="添加文件夹"]');
    await page.waitForSelector('.folder-picker-dialog .folder-row');
    await wait_for(page, () => [...document.querySelectorAll('.folder-picker-dialog .location')].length > 0, 'the quick locations show');
    const names = async () => page.locator('.folder-picker-dialog .folder-name').allTextContents();
    assert.ok((await names()).includes('Library'), `the home lists Library: ${await names()}`);
    assert.ok(!(await names()).some((n) => n.startsWith('.')), 'hidden folders are left out');
    await checkBothThemes(page, 'the folder picker');

    // Into Library, where the hidden folder shows on request; then back up and choose Library itself.
    await page.dblclick('.folder-picker-dialog .folder-row:has-text("Library")');
    await wait_for(page, () => document.querySelector('.folder-picker-dialog .path')?.textContent?.endsWith('/Library'), 'Library opens');
    assert.deepEqual(await names(), ['Sub folder']);
    await page.click('.folder-picker-dialog .hidden-toggle input');
    await until(async () => (await names()).join() === '.hidden,Sub folder', 'the hidden folder shows');
    await shots(page, 'folder-picker');
    await page.click('.folder-picker-dialog button[aria-label="上一级文件夹"]');
    await wait_for(page, () => !document.querySelector('.folder-picker-dialog .path')?.textContent?.endsWith('/Library'), 'the home opens again');
    await page.click('.folder-picker-dialog .folder-row:has-text("Library")');
    await wait_for(page, () => /将添加：.*Library$/.test(document.querySelector('.folder-picker-dialog .chosen')?.textContent ?? ''), 'Library is chosen');

    // The document component from the options: its dialog over the picker, with the stand-in's state.
    await page.click('.folder-picker-dialog .link-button');
    await page.waitForSelector('.docling-dialog .docling-state');
    assert.match(await page.textContent('.docling-dialog'), /本地服务替身不提供 Docling/);
    await checkBothThemes(page, 'the document-component dialog');
    await page.keyboard.press('Escape');
    await wait_for(page, () => !document.querySelector('.docling-dialog'), 'the document-component dialog closes');
    assert.equal(await page.locator('.folder-picker-dialog').count(), 1, 'the picker stays open');

    // Code files too, then add: the folder joins the library with those options.
    await page.click('.folder-picker-dialog .kind:has-text("代码") input');
    await page.click('.folder-picker-dialog .button.primary');
    await wait_for(page, () => !document.querySelector('.folder-picker-dialog'), 'the picker closes');
    await page.waitForSelector('.notice');
    assert.match(await page.textContent('.notice'), /已添加文件夹：.*Library/);
    await wait_for(page, () => [...document.querySelectorAll('.folder-tree .root-name')].some((n) => n.textContent === 'Library'), 'Library shows in the sidebar');
    assert.equal(asked('add_root_with_options'), 1);
    const options = await invoke(page, 'get_folder_index_options', { path: library });
    assert.deepEqual(options.file_types, { markdown: true, text: true, code: true, config: false });
    assert.equal(options.convert_other_formats, false);

    // A Markdown file in its preview, rendered.
    await preview(page, '读书笔记.md');
    await page.waitForSelector('.named-preview-dialog .markdown-reader h1');
    assert.equal(await page.textContent('.named-preview-dialog .markdown-reader h1'), '读书笔记');
    assert.match(await page.textContent('.named-preview-dialog .markdown-reader'), /关于知识库的几点想法/);
    await checkBothThemes(page, 'the preview of a Markdown file');
    await shots(page, 'preview-markdown');
    await close_dialog(page);

    // An image, as the stand-in's image source.
    await preview(page, 'photo.png');
    await page.waitForSelector('.named-preview-dialog .image-reader img');
    await wait_for(page, () => document.querySelector('.named-preview-dialog .image-reader img')?.naturalWidth === 96, 'the image is drawn');
    assert.match(await page.getAttribute('.named-preview-dialog .image-reader img', 'src'), /^data:image\/png;base64,/);
    await checkBothThemes(page, 'the preview of an image');
    await shots(page, 'preview-image');
    await close_dialog(page);

    // A PDF: its first page, then the second; the count bounds the page field.
    await preview(page, 'paper.pdf');
    await page.waitForSelector('.named-preview-dialog .pdf-page img');
    await wait_for(page, () => /共 2 页/.test(document.querySelector('.named-preview-dialog .page-count')?.textContent ?? ''), 'the page count shows');
    const first = await page.getAttribute('.named-preview-dialog .pdf-page img', 'src');
    await page.click('.named-preview-dialog button[aria-label="下一页"]');
    await wait_for(page, (src) => {
      const img = document.querySelector('.named-preview-dialog .pdf-page img');
      return img && img.getAttribute('src') !== src && img.alt === '第 2 页';
    }, 'the second page shows', first);
    assert.equal(await page.isDisabled('.named-preview-dialog button[aria-label="下一页"]'), true);
    await checkBothThemes(page, 'the preview of a PDF');
    await shots(page, 'preview-pdf');
    await close_dialog(page);
    assert.ok(asked('preview_pdf_page') >= 2);

    // A file outside the library: the stand-in refuses it, and the preview says so.
    await preview(page, '../outside.md');
    await page.waitForSelector('.named-preview-dialog [role="alert"]');
    await close_dialog(page);

    // English: the dialogs' own texts are translated.
    await save_settings(page, { language: 'en' });
    await reopen(page);
    await started(page);
    await page.click('.library-head button[aria-label="Add folder"]');
    await page.waitForSelector('.folder-picker-dialog .folder-row');
    assert.match(await page.textContent('.folder-picker-dialog'), /Show hidden folders/);
    await close_dialog(page);
    await native('tray', 'nuv-quit');
    assert.equal(await native('exited'), 0, 'the application did not end with code 0');
  },
};

// The open standard input would keep the process alive, so it ends here.
await runScenario(scenarios, scenario, LIMIT_MS, console.error);
process.exit(process.exitCode ?? 0);
