// The share dialog against the real application and the loopback share service: sending a folder of the
// library, receiving it by its code into another folder (twice, the second time beside the first), the share
// history with its cancellation, and a code offered from the clipboard when the window gains focus; started
// by src/app/tests/share_page_test.cpp.
//   node share_page.mjs <scenario>
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { runScenario } from './chromium.mjs';
import { checkBothThemes } from './axe.mjs';
import { LIMIT_MS, add_library_folder, invoke, native, open, reopen, save_settings, scenario, setup, started, until, wait_for, write_folder } from './app_harness.mjs';

const home = path.dirname(setup.requestLog);
const dialog = '.share-dialog';
// A real (1 × 1) PNG.
const PNG = Buffer.from(
  '89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
    '1f15c4890000000d4944415478da63f8cfc0f01f0005000201e221bc330000000049454e44ae426082',
  'hex',
);

// The sample folder: two Markdown files, the picture one of them shows, a picture that none shows, a
// picture whose content is not its format, and a text file; only the first three travel.
function make_sample() {
  return write_folder('kb', {
    'notes.md': '# Notes\n\n![diagram](img/diagram.png)\n![broken](img/broken.png)\n',
    'inner/deep.md': '# Deep\n\nInside a folder.\n',
    'img/diagram.png': PNG,
    'img/unused.png': PNG,
    'img/broken.png': 'not a picture',
    'plain.txt': 'Plain notes.\n',
  });
}

// The started page in a theme of its own with the sample folder.
async function page_with_sample(context, theme = 'light') {
  const page = await open(context);
  await started(page);
  await save_settings(page, { theme, language: 'zh-CN' });
  await reopen(page);
  await started(page);
  const kb = await add_library_folder(page, make_sample());
  return { page, kb };
}

// axe over the dialog in both themes.
const check = (page, label) =>
  checkBothThemes(page, label, {
    include: '.dialog-card',
    setTheme: async (p, theme) => {
      await p.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      await p.waitForTimeout(300);
    },
  });

// The folder's menu in the library root: "分享".
async function open_send(page) {
  await page.click('.library-title');
  await page.waitForSelector('.files-view .roots .root');
  await page.click('.files-view .root:has-text("kb") .more');
  await page.click('.menu-content .menu-item:text-is("分享")');
  await page.waitForSelector(`${dialog} .share-facts`);
}

// Sends the open dialog's package: its code without the prefix.
async function upload(page) {
  await page.click(`${dialog} .button:has-text("上传并生成分享码")`);
  await page.waitForSelector(`${dialog} .share-code`);
  const shown = (await page.textContent(`${dialog} .share-code`)).trim();
  assert.match(shown, /^NUV-[A-HJ-NP-Z2-9]{8}$/);
  return shown.slice(4);
}

async function tab(page, name) {
  await page.click(`${dialog} .ui-tab:text-is("${name}")`);
  await page.waitForSelector(`${dialog} .ui-tab[data-state="active"]:text-is("${name}")`);
}

async function receive(page, code, folder) {
  await page.fill(`${dialog} .share-code-field input`, code);
  // The receive folder from the native folder dialog.
  await native('dialog', [folder]);
  await page.click(`${dialog} .share-folder .button`);
  await wait_for(page, (f) => document.querySelector('#share-receive-folder')?.value === f, 'the chosen folder shows', folder);
  const before = await page.locator(`${dialog} .share-received`).count();
  const previous = before ? await page.textContent(`${dialog} .share-received`) : '';
  await page.click(`${dialog} .button:text-is("接收")`);
  await wait_for(
    page,
    (previous) => {
      const text = document.querySelector('.share-dialog .share-received')?.textContent ?? '';
      return (text && text !== previous) || document.querySelector('.share-dialog [role="alert"]');
    },
    'the receive ends',
    previous,
  );
  const failure = await page.locator(`${dialog} .field-error`).allTextContents();
  assert.deepEqual(failure, [], 'the receive fails');
  return (await page.textContent(`${dialog} .share-received`)).trim();
}

async function close_dialog(page) {
  await page.click(`${dialog} .dialog-actions .button:text-is("关闭")`);
  await page.waitForSelector(dialog, { state: 'detached' });
}

const scenarios = {
  // The sample folder is packed (its summary says what travels and what stays behind), uploaded and
  // received by its code into another folder; a second receive lands beside the first and names the folder
  // that was there. Closing the dialog releases the prepared package.
  async send_receive(context) {
    const { page } = await page_with_sample(context);
    await open_send(page);
    const facts = await page.locator(`${dialog} .share-facts li`).allTextContents();
    assert.equal(facts[0], '2 个 Markdown 文件');
    assert.equal(facts[1], '1 张图片');
    assert.match(facts[2], /^压缩后 \d/);
    assert.match(await page.textContent(`${dialog} .share-notes`), /只分享 Markdown 文件/);
    assert.doesNotMatch(await page.textContent(dialog), /无法读取|看不到|服务.*不能.*读/);
    await check(page, 'the send tab');

    const code = await upload(page);
    assert.match(await page.textContent(`${dialog} .share-expiry`), /^有效期至 \S/);
    await check(page, 'the uploaded share');
    // Copying the code puts it, with its prefix, on the page's clipboard.
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: setup.appOrigin });
    await page.click(`${dialog} .button:has-text("复制分享码")`);
    await page.waitForSelector(`${dialog} .share-status:text-is("分享码已复制")`);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `NUV-${code}`);
    await page.click(`${dialog} .button:has-text("复制分享消息")`);
    await page.waitForSelector(`${dialog} .share-status:text-is("分享消息已复制")`);
    assert.match(await page.evaluate(() => navigator.clipboard.readText()), new RegExp(`^分享码：NUV-${code}\\n「kb」，有效期至 `));

    // Received into a folder of its own choosing: what it will write is said first.
    await tab(page, '接收');
    const inbox = path.join(home, 'inbox');
    await page.fill(`${dialog} .share-code-field input`, `nuv-${code.toLowerCase()}`);
    await native('dialog', [inbox]);
    await page.click(`${dialog} .share-folder .button`);
    await wait_for(page, (f) => document.querySelector('#share-receive-folder')?.value === f, 'the chosen folder shows', inbox);
    assert.ok((await page.textContent(`${dialog} form .share-notes`)).includes(`在「${inbox}」中新建`), 'what it will write is said first');
    // Kept as the receive folder from now on.
    await page.check(`${dialog} .share-receive .check input`);
    assert.equal(await receive(page, `nuv-${code.toLowerCase()}`, inbox), '已接收到「kb」');
    await check(page, 'the receive tab');
    for (const file of ['notes.md', 'inner/deep.md', 'img/diagram.png']) assert.ok(existsSync(path.join(inbox, 'kb', file)), file);
    for (const file of ['plain.txt', 'img/unused.png', 'img/broken.png']) assert.ok(!existsSync(path.join(inbox, 'kb', file)), file);
    assert.equal(readFileSync(path.join(inbox, 'kb', 'notes.md'), 'utf8'), readFileSync(path.join(home, 'kb', 'notes.md'), 'utf8'));
    assert.match(await page.textContent(`${dialog} .share-result`), /2 个 Markdown 文件 · 1 张图片/);
    assert.equal(await page.locator(`${dialog} .share-conflict`).count(), 0);
    assert.equal((await invoke(page, 'get_share_settings')).directory, inbox);
    assert.equal(await page.locator(`${dialog} .share-receive .check`).count(), 0, 'the folder is the default now');

    // The second receive names the folder that was already there and leaves it as it was.
    assert.equal(await receive(page, code, inbox), '已接收到「kb (2)」');
    assert.equal(
      (await page.textContent(`${dialog} .share-conflict`)).trim(),
      '接收目录中已有「kb」，这次写入了新文件夹「kb (2)」，原有内容没有改动。',
    );
    assert.ok(existsSync(path.join(inbox, 'kb (2)', 'notes.md')));

    // Closing releases the prepared package.
    assert.equal(await native('prepared_shares'), 1);
    await close_dialog(page);
    await until(async () => (await native('prepared_shares')) === 0, 'the dialog closes its share');
  },

  // A share made here is listed in the history with its state and cancelled from there, after its
  // confirmation; the service then holds it no more. (On the way, the receive side offers a copied code.)
  async cancel(context) {
    const { page } = await page_with_sample(context);
    await open_send(page);
    const code = await upload(page);
    // The receive side, opened without a code, offers the one copied meanwhile.
    await native('clipboard', `分享码：NUV-${code}`);
    await tab(page, '接收');
    await page.waitForSelector(`${dialog} .share-status:text-is("已从剪贴板识别到分享码")`);
    assert.equal(await page.inputValue(`${dialog} .share-code-field input`), `NUV-${code}`);
    await tab(page, '发送');
    await page.click(`${dialog} .button:has-text("查看分享记录")`);
    const entry = `${dialog} .share-entry[data-code="${code}"]`;
    await page.waitForSelector(entry);
    assert.equal((await page.textContent(`${entry} .share-state`)).trim(), '有效');
    assert.match(await page.textContent(`${entry} .share-entry-meta`), /分享于 \S.* · 有效期至 \S/);
    assert.equal((await page.textContent(`${entry} .share-entry-name`)).trim(), 'kb');
    await check(page, 'the history tab');
    // Asked once more, by keyboard: the question takes the focus and gives it back when the share is kept.
    await page.focus(`${entry} .button:text-is("取消分享")`);
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${entry} .share-confirm`);
    await check(page, 'the cancel question');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), '确认取消');
    await page.click(`${entry} .button:text-is("保留")`);
    await wait_for(page, () => document.activeElement?.textContent?.trim() === '取消分享', 'the focus returns to the cancel button');
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${entry} .share-confirm`);
    await page.click(`${entry} .button:text-is("确认取消")`);
    await page.waitForSelector(entry, { state: 'detached' });
    await page.waitForSelector(`${dialog} .share-status:text-is("还没有有效的分享")`);
  },

  // The share service refuses the cancellation: its reason shows and the share stays listed. A folder with
  // nothing to share says so.
  async cancel_refused(context) {
    const { page } = await page_with_sample(context);
    await open_send(page);
    const code = await upload(page);
    await tab(page, '分享记录');
    const entry = `${dialog} .share-entry[data-code="${code}"]`;
    await page.waitForSelector(entry);
    await page.click(`${entry} .button:text-is("取消分享")`);
    await page.click(`${entry} .button:text-is("确认取消")`);
    await page.waitForSelector(`${dialog} .field-error:text-is("无法验证此分享的管理权限")`);
    await page.waitForSelector(`${entry} .share-state:text-is("有效")`);
    await close_dialog(page);

    // A folder without Markdown has nothing to share: the dialog says so and holds nothing.
    await add_library_folder(page, write_folder('pictures', { 'a.png': PNG }));
    await page.click('.files-view .root:has-text("pictures") .more');
    await page.click('.menu-content .menu-item:text-is("分享")');
    await page.waitForSelector(`${dialog} .field-error:text-is("没有可分享的 Markdown 文件")`);
    await page.waitForSelector(`${dialog} .button:text-is("重试")`);
    assert.equal(await native('prepared_shares'), 0);
  },

  // A copied code is offered when the window gains focus: the dialog opens on it, once per code; a text
  // without a clue opens nothing; a code the service does not know says so.
  async clipboard(context) {
    const page = await open(context);
    await started(page);
    const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await native('clipboard', '分享码：nuv-abcd2345\n来自同事');
    await focus();
    await page.waitForSelector(dialog);
    assert.equal(await page.inputValue(`${dialog} .share-code-field input`), 'NUV-ABCD2345');
    await page.waitForSelector(`${dialog} .share-status:text-is("已从剪贴板识别到分享码")`);
    assert.equal(await page.locator(`${dialog} .ui-tab:text-is("发送")`).count(), 0, 'nothing to send');
    await check(page, 'the receive tab opened from the clipboard');
    await page.click(`${dialog} .button:text-is("接收")`);
    await page.waitForSelector(`${dialog} .field-error:text-is("分享不可用或已过期")`);
    await close_dialog(page);

    // The same code again, and a bare word: nothing opens.
    await focus();
    await native('clipboard', 'ABCD2345');
    await focus();
    await page.waitForTimeout(500);
    assert.equal(await page.locator(dialog).count(), 0);
    // A new code opens the dialog again.
    await native('clipboard', 'NUV-WXYZ6789');
    await focus();
    await page.waitForSelector(dialog);
    assert.equal(await page.inputValue(`${dialog} .share-code-field input`), 'NUV-WXYZ6789');
    // A code that is no code is refused before anything is asked.
    await page.fill(`${dialog} .share-code-field input`, 'NUV-ABC');
    await page.click(`${dialog} .button:text-is("接收")`);
    await page.waitForSelector(`${dialog} .field-error:text-is("请输入有效的 8 位分享码")`);
    await close_dialog(page);

    // With the clipboard check turned off, a copied code is left alone.
    const settings = await invoke(page, 'get_share_settings');
    await invoke(page, 'save_share_settings', { settings: { ...settings, clipboard: false } });
    await native('clipboard', 'NUV-HJKM2345');
    await focus();
    await page.waitForTimeout(500);
    assert.equal(await page.locator(dialog).count(), 0);
  },

  // The dialog's tabs in light and dark, wide, and narrow in the light theme.
  async screenshots(context) {
    mkdirSync(setup.screenshots, { recursive: true });
    const shot = async (page, name) => {
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(setup.screenshots, `${name}.png`) });
    };
    const { page } = await page_with_sample(context);
    for (const theme of ['light', 'dark']) {
      await save_settings(page, { theme, language: 'zh-CN' });
      await page.setViewportSize({ width: 1280, height: 800 });
      await reopen(page);
      await started(page);
      await wait_for(page, (t) => document.documentElement.dataset.theme === t, `the ${theme} theme applies`, theme);
      await open_send(page);
      await shot(page, `share-send-${theme}`);
      const code = await upload(page);
      await shot(page, `share-uploaded-${theme}`);
      await tab(page, '接收');
      const inbox = path.join(home, `inbox-${theme}`);
      await receive(page, code, inbox);
      await receive(page, code, inbox);
      await shot(page, `share-receive-${theme}`);
      await tab(page, '分享记录');
      await page.waitForSelector(`${dialog} .share-entry`);
      await page.click(`${dialog} .share-entry .button:text-is("取消分享")`);
      await shot(page, `share-history-${theme}`);
      if (theme === 'light') {
        // The same tabs in a narrow window.
        await page.setViewportSize({ width: 480, height: 820 });
        await shot(page, 'share-history-narrow');
        await tab(page, '接收');
        await shot(page, 'share-receive-narrow');
        await tab(page, '发送');
        await shot(page, 'share-send-narrow');
      }
      await close_dialog(page);
    }
  },
};

await runScenario(scenarios, scenario, LIMIT_MS, console.error);
process.exit(process.exitCode ?? 0);
