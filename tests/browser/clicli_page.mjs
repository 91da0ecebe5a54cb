// The web clipper, CLI and about pages and the update notice in Chromium against the real application with
// the stand-in; started by src/app/tests/clicli_page_test.cpp (the update scenarios with a loopback release
// server for the host site.test).
//   node clicli_page.mjs <scenario>
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { runScenario } from './chromium.mjs';
import { checkDialogBothThemes } from './axe.mjs';
import { LIMIT_MS, asked, invoke, native, open, reopen, save_settings, scenario, setup, started, until, wait_for } from './app_harness.mjs';

const dialog = '.settings-dialog';
// The test's folder (the stand-in's request log lies in it) and the temporary home inside it.
const root = path.dirname(setup.requestLog);
const home = path.join(root, 'home');
const MANIFEST = 'https://site.test/latest-v2.json';

// The settings dialog on one of this feature's tabs, opened as the user does: the header's shortcut buttons
// for the clipper and the CLI, the settings button for the about page.
async function open_tab(page, tab) {
  if (tab === 'about') {
    await page.click('button.tool[title="设置"]');
    await page.waitForSelector(`${dialog} .settings-page`);
    await page.click(`${dialog} .settings-nav-item[data-tab="about"]`);
  } else {
    await page.click(`.shortcut:has-text("${tab === 'clipper' ? '网页剪藏' : 'CLI'}")`);
  }
  await wait_for(page, (t) => document.querySelector(`.settings-page[data-page="${t}"] .settings-section`), `the page ${tab} shows`, tab);
}

const page_text = (page) => page.textContent(`${dialog} .settings-page`);

const check = checkDialogBothThemes;

async function shot(page, name) {
  mkdirSync(setup.screenshots, { recursive: true });
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(setup.screenshots, `${name}.png`) });
}

// The update source of the settings pointed at the loopback release server, then the window opened again:
// its start checks there.
async function use_release_server(page) {
  await save_settings(page, { updates: { source: 'website', github_url: '', website_url: MANIFEST, follow_language: false } });
  await reopen(page);
  await started(page);
}

const notice = '.update-notice';

// Up to the download: the notice, its "查看更新" to the about page, the release and its notes, then the
// download with its progress. Returns what the progress bar showed meanwhile.
async function download_release(page, after_start = async () => undefined) {
  await use_release_server(page);
  await after_start();
  await page.waitForSelector(notice);
  assert.match(await page.textContent(notice), /发现新版本 1\.2\.0/);
  await page.click(`${notice} button:has-text("查看更新")`);
  await wait_for(page, () => document.querySelector('.settings-page[data-page="about"] .update-body'), 'the about page opens');
  assert.equal(await page.locator(notice).count(), 0, 'the notice is dismissed');
  assert.match(await page_text(page), /发现新版本 1\.2\.0/);
  // The notes are Markdown, rendered through the one sanitiser: the heading and emphasis stay, the image's
  // handler does not.
  await page.click(`${dialog} .update-notes summary`);
  await page.waitForSelector(`${dialog} .update-notes h2`);
  assert.equal(await page.locator(`${dialog} .update-notes strong`).textContent(), 'search');
  assert.equal(await page.locator(`${dialog} .update-notes [onerror]`).count(), 0, 'the notes keep a handler');
  // Every value the progress bar takes is kept as it shows.
  await page.evaluate(() => {
    window.__progress = [];
    new MutationObserver(() => {
      const bar = document.querySelector('.update-progress progress');
      if (bar) window.__progress.push(Number(bar.getAttribute('value')));
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['value'] });
  });
  await page.click(`${dialog} [data-update-action="download"]`);
  await wait_for(
    page,
    () => document.querySelector('[data-update-stage="downloading"], [data-update-stage="ready"], .update-failure'),
    'the download starts',
  );
  return page;
}

// A download that the build refuses: the page and the failure it shows.
async function refused_download(context) {
  const page = await open(context);
  await started(page);
  await download_release(page);
  await wait_for(page, () => document.querySelector('.update-failure'), 'the download is refused');
  await check(page, 'the refused download');
  return { page, failure: await page.textContent(`${dialog} .update-failure`) };
}

const scenarios = {
  // The packages the build carries, the Chrome one saved where the dialog says, the Safari one out of reach;
  // then the clippings folder chosen and added.
  async clipper(context) {
    const page = await open(context);
    await started(page);
    await open_tab(page, 'clipper');
    await wait_for(page, () => document.querySelector('.clipper-page')?.getAttribute('data-state') === 'ready', 'the packages are read');
    const text = await page_text(page);
    assert.match(text, /独立保存网页/);
    assert.doesNotMatch(text, /当前构建尚未包含扩展安装包/);
    assert.ok(await page.locator(`${dialog} [data-browser="safari"]`).isDisabled(), 'Safari has no package here');
    await check(page, 'the clipper page');
    // A cancelled dialog saves nothing and says nothing.
    await native('dialog', []);
    await page.click(`${dialog} [data-browser="chrome"]`);
    await wait_for(page, () => !document.querySelector('[data-browser="chrome"]')?.disabled, 'the cancelled save ends');
    assert.equal(await page.locator(`${dialog} .clipper-outcome p`).count(), 0);
    const target = path.join(root, 'exported', 'chrome.zip');
    mkdirSync(path.dirname(target), { recursive: true });
    await native('dialog', [target]);
    await page.click(`${dialog} [data-browser="chrome"]`);
    await wait_for(page, () => /扩展安装包已保存到/.test(document.querySelector('.clipper-outcome')?.textContent ?? ''), 'the save is reported');
    assert.ok((await page.textContent(`${dialog} .clipper-outcome`)).includes(target));
    assert.ok(existsSync(target), 'the package was written');
    // The folder the extension really saves into, outside every indexed folder: added.
    await native('dialog', [path.join(home, 'clips')]);
    await page.click(`${dialog} [data-action="add-clipper-folder"]`);
    await wait_for(page, () => /已添加剪藏目录/.test(document.querySelector('.clipper-outcome')?.textContent ?? ''), 'the folder is added');
    await until(async () => asked('add_root') >= 1, 'add_root is sent');
  },

  // The CLI in the temporary home: removed with its PATH entry, installed again; a skill installed and
  // removed; the access switch saved with the dialog; the connection tested once it is saved.
  async cli(context) {
    const page = await open(context);
    await started(page);
    await open_tab(page, 'cli');
    await wait_for(page, () => document.querySelector('.cli-page')?.getAttribute('data-state') === 'ready', 'the CLI settings are read');
    const cli_file = path.join(home, '.local', 'bin', 'nuv');
    assert.ok(existsSync(cli_file), 'the first start installed the CLI');
    assert.equal(await page.locator(`${dialog} [data-path-entry]`).count(), 1, 'the PATH entry shows');
    assert.ok((await page.textContent(`${dialog} [data-path-entry]`)).includes(path.join(home, '.local', 'bin')));
    await check(page, 'the CLI page');

    await page.click(`${dialog} [data-installation="cli"] button:has-text("卸载 CLI")`);
    await wait_for(page, () => /NUV CLI 已卸载。/.test(document.querySelector('.cli-outcome')?.textContent ?? ''), 'the CLI is removed');
    assert.ok(!existsSync(cli_file), 'the CLI file is gone');
    assert.equal(await page.locator(`${dialog} [data-path-entry]`).count(), 0, 'no PATH entry without the CLI');
    assert.match(await page.textContent(`${dialog} [data-installation="cli"]`), /未安装/);
    await page.click(`${dialog} [data-installation="cli"] button:has-text("安装 CLI")`);
    await wait_for(page, () => /NUV CLI 已安装。/.test(document.querySelector('.cli-outcome')?.textContent ?? ''), 'the CLI is installed');
    assert.equal(readFileSync(cli_file, 'utf8'), "the program's CLI");
    assert.equal(await page.locator(`${dialog} [data-path-entry]`).count(), 1);

    const codex = path.join(home, '.codex', 'skills', 'nuv', 'SKILL.md');
    await page.click(`${dialog} [data-installation="codex"] button:has-text("安装 Codex")`);
    await wait_for(page, () => /Codex 已安装。/.test(document.querySelector('.cli-outcome')?.textContent ?? ''), 'the skill is installed');
    assert.ok(existsSync(codex) || (await page.textContent(`${dialog} [data-installation="codex"]`)).includes('SKILL.md'));
    await page.click(`${dialog} [data-installation="codex"] button:has-text("卸载 Codex")`);
    await wait_for(page, () => /Codex 已卸载。/.test(document.querySelector('.cli-outcome')?.textContent ?? ''), 'the skill is removed');

    // The switch: changed, the test waits for the save; the dialog's save sends it.
    const test = page.locator(`${dialog} button:has-text("测试连接")`);
    assert.ok(!(await test.isDisabled()));
    const was = await page.getByLabel('启用 CLI 接入', { exact: true }).isChecked();
    await page.getByLabel('启用 CLI 接入', { exact: true }).click();
    assert.ok(await test.isDisabled(), 'the test waits for the switch to be saved');
    assert.match(await page_text(page), /请先保存 CLI 开关，再测试连接。/);
    const before = asked('set_access');
    await page.click(`${dialog} .settings-footer .button.primary`);
    await until(async () => asked('set_access') > before, 'the switch is saved');
    await wait_for(page, () => /设置已保存/.test(document.querySelector('.settings-footer-status')?.textContent ?? ''), 'the save is reported');
    const access = await invoke(page, 'get_cli_settings');
    assert.equal(access.access.enabled, !was);
    await test.click();
    await page.waitForSelector(`${dialog} .cli-connection pre`);
    assert.match(await page.textContent(`${dialog} .cli-connection pre`), /^NUV 服务已连接\n\{/);
    assert.match(await page_text(page), /连接成功/);
  },

  // The failure of the start's CLI installation is shown; installing from the page says the same.
  async foreign(context) {
    const page = await open(context);
    await started(page);
    await open_tab(page, 'cli');
    await wait_for(page, () => document.querySelector('.cli-page')?.getAttribute('data-state') === 'ready', 'the CLI settings are read');
    const block = await page.textContent(`${dialog} .cli-failure`);
    assert.match(block, /操作未完成/);
    assert.match(block, /发现同名文件，缺少 NUV 安装记录，未修改/);
    assert.equal(await page.locator(`${dialog} .cli-failure button`).count(), 0, 'no retry once the page has loaded');
    assert.match(await page.textContent(`${dialog} [data-installation="cli"]`), /未安装/);
    await check(page, 'the CLI page with the start failure');
    await page.click(`${dialog} [data-installation="cli"] button:has-text("安装 CLI")`);
    await wait_for(page, () => /发现同名文件/.test(document.querySelector('.cli-outcome')?.textContent ?? ''), 'the install is refused');
  },

  // A release offered by the loopback server, downloaded with progress, and its install refused for the
  // read-only program folder, in words that say so.
  async update(context) {
    const page = await open(context);
    await started(page);
    // An unsaved draft in the editor: installing asks about it first, as quitting does.
    await invoke(page, 'put_draft', { draft: { path: '/home/notes/周报.md', name: '周报.md', body: '# 本周', hash: 'abc', is_new: true } });
    await download_release(page, async () => {
      await page.waitForSelector('.notice');
      await page.click('.notice .button.primary');
      await wait_for(page, () => [...document.querySelectorAll('.view-heading')].some((h) => !h.closest('[hidden]') && h.textContent === '周报.md'), 'the draft shows');
    });
    await wait_for(page, () => document.querySelector('[data-update-stage="ready"]'), 'the download is verified');
    const seen = await page.evaluate(() => window.__progress);
    assert.ok(seen.length > 0, 'the progress bar showed');
    assert.ok(seen.every((v, i) => v >= 0 && v <= 100 && (i === 0 || v >= seen[i - 1])), `progress runs forward: ${seen}`);
    assert.match(await page_text(page), /更新已下载并通过校验，重启后完成安装。/);
    await check(page, 'the about page with a verified download');
    await page.click(`${dialog} [data-update-action="install"]`);
    const question = '[role="alertdialog"]';
    await page.waitForSelector(`${question}:has-text("保存文档？")`);
    assert.ok(await page.locator(`${dialog} [data-update-action="install"]`).isDisabled(), 'no second install while asked');
    await check(page, 'the save-document question before installing', question);
    // "取消" keeps the draft and installs nothing.
    await page.locator(`${question} .button:not(.primary):not(.danger)`).click();
    await wait_for(page, () => !document.querySelector('[role="alertdialog"]'), 'the question closes');
    await page.waitForTimeout(500);
    assert.equal(await page.getAttribute(`${dialog} .update-body`, 'data-update-stage'), 'ready');
    assert.equal(await page.locator(`${dialog} .update-failure`).count(), 0, 'nothing was installed');
    // "不保存" drops the draft, and the install runs.
    await page.click(`${dialog} [data-update-action="install"]`);
    await page.locator(`${question} .button.danger`).click();
    await until(async () => asked('delete_draft') === 1, 'the draft is dropped');
    await wait_for(page, () => /程序文件夹不可写入/.test(document.querySelector('.update-failure')?.textContent ?? ''), 'the install is refused');
    const failure = await page.textContent(`${dialog} .update-failure`);
    assert.match(failure, /更新操作失败，请重试。/);
    assert.match(failure, /软件包管理器/);
    assert.ok(await page.locator(`${dialog} [data-update-action="install"]`).isEnabled(), 'the install may be tried again');
    await check(page, 'the refused install');
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      await shot(page, `clicli-update-refused-${theme}`);
    }
  },

  // A package signed with another key than the build's: the download is refused and nothing is kept.
  async badsignature(context) {
    const { page, failure } = await refused_download(context);
    assert.match(failure, /更新下载或签名校验失败/);
    assert.match(failure, /没有通过签名校验/);
    assert.equal(await page.getAttribute(`${dialog} .update-body`, 'data-update-stage'), 'idle');
    assert.ok(await page.locator(`${dialog} button:has-text("重新检查更新")`).isVisible());
    await assert.rejects(invoke(page, 'install_app_update', { version: '1.2.0' }), /请先下载更新/);
  },

  // A build without an update-signing key refuses every download and says what to do instead.
  async unsigned(context) {
    const { failure } = await refused_download(context);
    assert.match(failure, /此版本未配置更新签名公钥/);
    assert.match(failure, /官方渠道/);
  },

  // This feature's pages and the notice, light and dark, wide and narrow, checked by axe.
  async screenshots(context) {
    const page = await open(context);
    await started(page);
    await use_release_server(page);
    await page.waitForSelector(notice);
    await check(page, 'the update notice', notice);
    for (const [theme, viewport] of [['light', { width: 1280, height: 800 }], ['dark', { width: 1280, height: 800 }], ['narrow', { width: 600, height: 860 }]]) {
      await page.setViewportSize(viewport);
      await page.evaluate((t) => (document.documentElement.dataset.theme = t === 'dark' ? 'dark' : 'light'), theme);
      await shot(page, `clicli-notice-${theme}`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
    // Its close button only dismisses it, for this release.
    await page.click(`${notice} button[aria-label="关闭更新提示"]`);
    await wait_for(page, () => !document.querySelector('.update-notice'), 'the notice is dismissed');
    assert.equal(await page.locator('.settings-dialog').count(), 0, 'dismissing opens nothing');
    for (const tab of ['clipper', 'cli', 'about']) {
      await open_tab(page, tab);
      await page.waitForTimeout(400);
      // The about page's links go out through the desktop's opener (the test records what it was handed).
      if (tab === 'about') {
        await page.click(`${dialog} button:has-text("开源项目")`);
        await page.click(`${dialog} button:has-text("开发公司")`);
        assert.equal(await page.locator(`${dialog} .settings-warning`).count(), 0, 'the links open');
      }
      await check(page, `the ${tab} page`, dialog);
      for (const [theme, viewport] of [['light', { width: 1280, height: 800 }], ['dark', { width: 1280, height: 800 }], ['narrow', { width: 600, height: 860 }]]) {
        await page.setViewportSize(viewport);
        await page.evaluate((t) => (document.documentElement.dataset.theme = t === 'dark' ? 'dark' : 'light'), theme);
        await shot(page, `clicli-${tab}-${theme}`);
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
      // The rest of a long page.
      await page.evaluate(() => document.querySelector('.settings-page')?.scrollTo(0, 1e6));
      await shot(page, `clicli-${tab}-end-light`);
      await page.click(`${dialog} .settings-footer .button:not(.primary)`);
      await wait_for(page, () => !document.querySelector('.settings-dialog'), 'the dialog closes');
    }
  },
};

await runScenario(scenarios, scenario, LIMIT_MS, console.error);
process.exit(process.exitCode ?? 0);
