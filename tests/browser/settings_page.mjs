// The settings dialog, the quick setup and the backup panel in Chromium against the real application with
// the stand-in; started by src/app/tests/settings_page_test.cpp.
//   node settings_page.mjs <scenario>
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { runScenario } from './chromium.mjs';
import { LIMIT_MS, asked, check_dialog, expect_texts, invoke, native, open, reopen, scenario, screenshot, setup, started, until, wait_for } from './app_harness.mjs';

const dialog = '.settings-dialog';

async function open_settings(page, tab = null) {
  await page.click('button.tool[title="设置"], button.tool[title="Settings"]');
  await page.waitForSelector(`${dialog} .settings-page`);
  if (tab) await go(page, tab);
}

async function go(page, tab) {
  await page.click(`${dialog} .settings-nav-item[data-tab="${tab}"]`);
  await wait_for(page, (t) => document.querySelector(`.settings-page[data-page="${t}"] .settings-section`), `the page ${tab} shows`, tab);
  await page.waitForTimeout(150);
}

async function save(page) {
  const before = asked('save_settings');
  await page.click(`${dialog} .settings-footer .button.primary`);
  await until(async () => asked('save_settings') > before, 'the dialog saves');
  await wait_for(page, () => /设置已保存|Settings saved/.test(document.querySelector('.settings-footer-status')?.textContent ?? ''), 'the save is reported');
}

async function close_settings(page) {
  await page.click(`${dialog} .settings-footer .button:not(.primary)`);
  await wait_for(page, () => !document.querySelector('.settings-dialog'), 'the dialog closes');
}

const check = check_dialog;
const shot = screenshot;

const scenarios = {
  // The interface language of the six: the whole window and the tray follow the saved one. An unsaved
  // change asks before the dialog closes.
  async language(context) {
    const page = await open(context);
    await started(page);
    await open_settings(page);
    await page.getByLabel('界面语言').selectOption('en');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role="alertdialog"]');
    await check(page, 'the unsaved-changes question');
    await page.getByRole('button', { name: '继续编辑' }).click();
    assert.equal(await page.locator(dialog).count(), 1, 'the dialog stays open');
    await save(page);
    await wait_for(page, () => document.documentElement.lang === 'en', 'the window turns English');
    assert.equal((await page.textContent('.nav-item[data-view="ask"]')).trim(), 'Ask');
    assert.match(await page.textContent(`${dialog} .settings-page-title`), /General/);
    await until(async () => (await native('tray_menu')).includes('Open NUV Davo'), 'the tray follows the language');
    // Back to Chinese, by keyboard: the dialog stays usable without a pointer.
    await page.getByLabel('Interface language').selectOption('zh-CN');
    await save(page);
    await wait_for(page, () => document.documentElement.lang === 'zh-CN', 'the window turns Chinese again');
    await until(async () => (await native('tray_menu')).includes('打开 NUV Davo'), 'the tray follows back');
    await close_settings(page);
  },

  // An answer model with its key: tested (a real call, which cannot reach that address here), saved, and on
  // reopening only "is stored" is shown; the key never comes back into the page.
  async models(context) {
    const page = await open(context);
    await started(page);
    await open_settings(page, 'models');
    const secret = 'sk-page-test-secret';
    await page.getByLabel('接口地址').first().fill('https://models.example/v1');
    await page.locator(`${dialog} input[data-key="answer"]`).fill(secret);
    await page.locator('#answer-models').fill('model-a\nmodel-b');
    await page.locator('#answer-models').dispatchEvent('input');
    await page.getByRole('button', { name: '测试连接' }).first().click();
    await page.waitForSelector('[data-test-outcome="answer"]');
    assert.match(await page.textContent('[data-test-outcome="answer"]'), /^无法连接模型服务 https:\/\/models\.example\/v1：/);
    assert.ok(asked('test_model') >= 1);
    // A value outside the offered range is named and blocks the save.
    const timeout = page.getByLabel('单次请求时限（秒）');
    await timeout.fill('5');
    await page.waitForSelector(`${dialog} .field-error`);
    assert.ok(await page.locator(`${dialog} .settings-footer .button.primary`).isDisabled());
    await timeout.fill('120');
    // A request header that authentication owns is refused, and keeps the save back until mended.
    await page.click(`${dialog} summary:has-text("自定义请求头")`);
    await page.locator('#answer-headers').fill('Authorization: Bearer x');
    await page.waitForSelector(`${dialog} .field-error`);
    assert.ok(await page.locator(`${dialog} .settings-footer .button.primary`).isDisabled());
    await page.locator('#answer-headers').fill('X-Team: docs');
    await check(page, 'the models page');
    await save(page);
    assert.equal(await page.locator(`${dialog} input[data-key="answer"]`).inputValue(), '', 'the key field empties');
    await close_settings(page);
    await open_settings(page, 'models');
    await page.waitForSelector('[data-key-state="answer"] .settings-badge.ok');
    const settings = await invoke(page, 'get_settings');
    assert.equal(settings.answer.has_key, true);
    assert.deepEqual(settings.answer.models, ['model-a', 'model-b']);
    assert.deepEqual(settings.answer.headers, { 'X-Team': 'docs' });
    assert.ok(!(await page.content()).includes(secret), 'the key came back into the page');
    // The stored key can be removed while the address keeps its origin.
    await page.getByRole('button', { name: '移除保存的密钥' }).first().click();
    await page.waitForSelector('text=已移除保存的密钥');
    assert.equal((await invoke(page, 'get_settings')).answer.has_key, false);
    await close_settings(page);
  },

  // An MCP server: added, tested (the stand-in declines), credentials typed and never shown again, the
  // confirmation switch shown plainly, saved.
  async mcp(context) {
    const page = await open(context);
    await started(page);
    await open_settings(page, 'mcp');
    await page.getByRole('button', { name: '添加 MCP 服务' }).click();
    const card = page.locator('[data-mcp-server]').first();
    await card.getByLabel('名称').fill('Docs');
    await card.getByLabel('服务地址').fill('https://mcp.example/docs');
    await card.locator('textarea').fill('{"Authorization": "Bearer mcp-secret"}');
    assert.match(await card.locator('[data-mcp-state]').textContent(), /待测试/);
    assert.ok(await card.getByRole('switch', { name: '调用工具前询问' }).isChecked());
    await card.getByRole('button', { name: '测试连接' }).click();
    await wait_for(page, () => /连接失败/.test(document.querySelector('[data-mcp-state]')?.textContent ?? ''), 'the test fails at the stand-in');
    assert.ok(asked('test_mcp') >= 1);
    await check(page, 'the MCP page');
    await save(page);
    await close_settings(page);
    await open_settings(page, 'mcp');
    const saved = (await invoke(page, 'get_settings')).mcp_servers;
    assert.equal(saved.length, 1);
    assert.equal(saved[0].has_credentials, true);
    assert.equal(saved[0].require_confirmation, true);
    assert.equal(await page.locator('[data-mcp-server] textarea').inputValue(), '', 'credentials are never shown again');
    await page.waitForSelector('[data-mcp-server] .field-hint .settings-badge.ok');
    assert.ok(!(await page.content()).includes('mcp-secret'));
    await close_settings(page);
  },

  // A custom proxy: its address is required, then it is tested and saved.
  async proxy(context) {
    const page = await open(context);
    await started(page);
    await open_settings(page, 'network');
    await page.getByLabel('代理方式').selectOption('custom');
    await page.waitForSelector(`${dialog} .field-error`);
    await page.getByLabel('代理地址').fill('http://127.0.0.1:7890');
    await page.getByRole('button', { name: '测试连接' }).click();
    await page.waitForSelector('[data-proxy-outcome]');
    assert.ok(asked('test_proxy_connection') >= 1);
    await check(page, 'the network page');
    await save(page);
    const proxy = (await invoke(page, 'get_settings')).model_proxy;
    assert.equal(proxy.mode, 'custom');
    assert.equal(proxy.url, 'http://127.0.0.1:7890');
    await close_settings(page);
  },

  // The web access code rotated from the desktop.
  async access(context) {
    const page = await open(context);
    await started(page);
    await open_settings(page, 'api');
    await wait_for(page, () => document.querySelector('[role="switch"]') && !document.querySelector('[role="switch"]').disabled, 'the status arrives');
    await check(page, 'the web and API page');
    const code_switch = page.getByRole('switch', { name: '网页访问码' });
    if (!(await code_switch.isChecked())) {
      await code_switch.check();
      await wait_for(page, () => !!document.querySelector('button:not([disabled])') && /更换访问码/.test(document.body.textContent), 'the code can be rotated');
    }
    await page.getByRole('button', { name: '更换访问码' }).first().click();
    await page.waitForSelector('[role="alertdialog"]');
    await page.getByRole('alertdialog').getByRole('button', { name: '更换访问码' }).click();
    await page.waitForSelector('[data-api-notice]');
    assert.match(await page.textContent('[data-api-notice]'), /访问码已更换/);
    await close_settings(page);
  },

  // A protected export of settings that hold a key and an MCP server (NUV_SETTINGS_PACKAGE names the file).
  async export(context) {
    const file = process.env.NUV_SETTINGS_PACKAGE;
    const page = await open(context);
    await started(page);
    const current = await invoke(page, 'get_settings');
    const server = { id: 'tool', name: 'Tool', transport: 'stdio', url: '', command: '/usr/bin/tool', args: ['--serve', '--port=1'], require_confirmation: false, has_credentials: false, tools: null };
    await invoke(page, 'save_settings', {
      settings: { ...current, theme: 'dark', answer: { ...current.answer, url: 'https://models.example/v1' }, mcp_servers: [server] },
      answerKey: 'sk-exported', qipKey: '', mineruKey: '', mcpCredentials: { tool: { env: { TOKEN: 't' }, headers: {} } },
    });
    await open_settings(page, 'privacy');
    await page.getByRole('button', { name: '导出配置' }).click();
    await page.waitForSelector('[data-backup-mode="export"]');
    assert.ok(await page.getByRole('switch', { name: '密码保护' }).isChecked(), 'the export starts protected');
    await check(page, 'the export dialog', '.backup-dialog');
    await page.getByRole('switch', { name: '密码保护' }).uncheck();
    await page.waitForSelector('text=未加密的备份包含模型密钥、网站管理密钥和订阅凭证。请勿分享此文件。');
    await page.getByRole('switch', { name: '密码保护' }).check();
    const submit = page.locator('[data-backup-mode="export"] button[type="submit"]');
    assert.ok(await submit.isDisabled(), 'nothing to submit without a password');
    await page.getByLabel('备份密码').fill(' 1234567 ');
    await page.getByLabel('确认密码').fill(' 1234567 ');
    await submit.click();
    await page.waitForSelector('[data-backup-error]');
    assert.match(await page.textContent('[data-backup-error]'), /备份密码至少需要 8 个字符/);
    await page.getByLabel('备份密码').fill('correct horse');
    await page.getByLabel('确认密码').fill('correct horse ');
    await submit.click();
    await wait_for(page, () => /两次输入的密码不一致/.test(document.querySelector('[data-backup-error]')?.textContent ?? ''), 'the confirmation is compared as typed');
    await page.getByLabel('确认密码').fill('correct horse');
    // The save dialog closed without a choice: the dialog stays with its fields.
    await native('dialog', []);
    await submit.click();
    await page.waitForTimeout(500);
    assert.equal(await page.locator('[data-backup-mode="export"]').count(), 1);
    assert.equal(await page.getByLabel('备份密码').inputValue(), 'correct horse');
    await native('dialog', [file]);
    await submit.click();
    await page.waitForSelector('[data-backup-status]');
    assert.ok(existsSync(file), 'the package was written');
  },

  // The package imported into a fresh data directory: the password step, the preview with every command and
  // address it would add or change, a folder placed elsewhere or skipped, then the reload.
  async import(context) {
    const file = process.env.NUV_SETTINGS_PACKAGE;
    const page = await open(context);
    await started(page);
    assert.equal((await invoke(page, 'get_settings')).answer.has_key, false, 'a fresh data directory');
    await open_settings(page, 'privacy');
    await native('dialog', [file]);
    await page.getByRole('button', { name: '导入配置' }).click();
    await page.waitForSelector('[data-backup-mode="import"]');
    assert.match(await page.textContent('[data-backup-mode="import"]'), /set-up\.nuvconfig/);
    await page.getByLabel('备份密码').fill('wrong password');
    await page.locator('[data-backup-mode="import"] button[type="submit"]').click();
    await page.waitForSelector('[data-backup-error]');
    await page.getByLabel('备份密码').fill('correct horse');
    await page.locator('[data-backup-mode="import"] button[type="submit"]').click();
    await page.waitForSelector('[data-backup-summary]');
    const changes = await page.textContent('[data-backup-changes]');
    for (const shown of ['/usr/bin/tool --serve --port=1', '调用工具时不询问', 'https://models.example/v1']) assert.ok(changes.includes(shown), `the preview shows ${shown}`);
    await check(page, 'the import preview', '.backup-dialog');
    await shot(page, 'settings-import-preview');
    // Every folder of the exporting home is missing here: the import waits until each is placed or skipped.
    const confirm = page.locator('[data-backup-mode="import"] button[type="submit"]');
    if ((await page.locator('[data-backup-folders] li').count()) > 0) {
      assert.ok(await confirm.isDisabled(), 'blocked while a folder has no place');
      for (const skip of await page.locator('[data-backup-folders] button:has-text("跳过")').all()) await skip.click();
    }
    assert.ok(await confirm.isEnabled());
    await confirm.click();
    await page.waitForEvent('load', { timeout: 30000 }).catch(() => undefined);
    await started(page);
    const settings = await invoke(page, 'get_settings');
    assert.equal(settings.theme, 'dark');
    assert.equal(settings.answer.has_key, true, 'the key came along');
    assert.equal(settings.mcp_servers[0]?.command, '/usr/bin/tool');
  },

  // Clearing all data ends in the frame's notice, with the settings back at their defaults.
  async clear(context) {
    const page = await open(context);
    await started(page);
    await invoke(page, 'save_settings', { settings: { ...(await invoke(page, 'get_settings')), theme: 'dark' }, answerKey: 'sk-x', qipKey: '', mineruKey: '', mcpCredentials: {} });
    await open_settings(page, 'privacy');
    await page.getByRole('button', { name: '清除所有数据' }).click();
    await check(page, 'the clear-all question', '[role="alertdialog"]');
    await page.getByRole('alertdialog').getByRole('button', { name: '清除所有数据' }).click();
    await wait_for(page, () => !document.querySelector('.settings-dialog'), 'the dialog closes after clearing');
    await page.waitForSelector('.notice');
    assert.match(await page.textContent('.notice'), /所有应用数据已清除/);
    const settings = await invoke(page, 'get_settings');
    assert.equal(settings.theme, 'light');
    assert.equal(settings.answer.has_key, false);
  },

  // The tutorial offers the quick setup while no answer key is stored; the setup stores one.
  async quicksetup(context) {
    const page = await open(context, { tutorial: true });
    await started(page);
    await page.waitForSelector('.tutorial .quick');
    await page.click('.tutorial .quick');
    await page.waitForSelector('.quick-setup');
    await check(page, 'the quick setup');
    // Opened before the settings dialog ever was, its switch is still drawn as one, beside its label.
    const drawn = await page.$eval('.quick-setup .settings-switch', (el) => ({
      appearance: getComputedStyle(el).appearance,
      row: getComputedStyle(el.parentElement).display,
    }));
    assert.deepEqual(drawn, { appearance: 'none', row: 'flex' });
    // The error that saving without a key shows leaves the buttons where they were.
    const save_box = () => page.locator('.quick-setup button[type="submit"]').boundingBox();
    const before = await save_box();
    await page.locator('.quick-setup button[type="submit"]').click();
    await page.waitForSelector('[data-quick-error]');
    assert.deepEqual(await save_box(), before, 'the Save button stays put when the error shows');
    await page.getByLabel('API Key').fill('sk-quick');
    // The test cannot reach the model from here: its failure reads as a sentence, with no request name or
    // network library's message in it; the technical part is behind "详细信息".
    await page.locator('.quick-setup button:has-text("测试连接")').click();
    await wait_for(page, () => document.querySelector('[data-quick-error], [data-quick-outcome]'), 'the test connection answers');
    if (await page.locator('[data-quick-error]').count()) {
      const sentence = await page.evaluate(() => {
        const error = document.querySelector('[data-quick-error]');
        return (error.querySelector('.failure-sentence') ?? error).textContent;
      });
      assert.doesNotMatch(sentence, /test_model|error sending request|Couldn't connect|curl/i, `the failure reads as a sentence: ${sentence}`);
      if (await page.locator('[data-quick-error] .failure-details').count()) {
        await page.click('[data-quick-error] .failure-details summary');
        assert.ok((await page.textContent('[data-quick-error] .failure-details code')).trim() !== '');
      }
    }
    await page.locator('.quick-setup button[type="submit"]').click();
    await wait_for(page, () => !document.querySelector('.quick-setup'), 'the quick setup closes');
    const settings = await invoke(page, 'get_settings');
    assert.equal(settings.answer.has_key, true);
    assert.equal(settings.qip.has_key, true);
    assert.equal(settings.mineru.has_key, true, 'MinerU set up with the same key');
    await reopen(page);
    await started(page);
    await page.evaluate(() => localStorage.removeItem('nuv.onboarding.seen'));
    await reopen(page);
    await started(page);
    await page.waitForSelector('.tutorial');
    assert.equal(await page.locator('.tutorial .quick').count(), 0, 'the quick setup is no longer offered');
  },

  // The texts each page must show, page by page, with what they lead to: stored keys and the proxy password
  // named as kept, the key pages linked, the MinerU card by provider, where converted documents go (a folder of
  // one's own chosen in the folder dialog), the CLI switch, the backup panel's place, clearing conversations.
  async wording(context) {
    const page = await open(context);
    await started(page);
    const stored = await invoke(page, 'get_settings');
    await invoke(page, 'save_settings', {
      settings: { ...stored, model_proxy: { ...stored.model_proxy, mode: 'custom', url: 'http://127.0.0.1:7890', password: 'proxy-secret' }, mineru: { ...stored.mineru, enabled: true } },
      answerKey: 'sk-x', qipKey: 'sk-q', mineruKey: 'mineru-x', mcpCredentials: {},
    });
    await reopen(page);
    await started(page);
    await open_settings(page, 'general');
    await expect_texts(page, [['.settings-page[data-page="general"] label', '文档默认打开方式']]);

    await go(page, 'models');
    await expect_texts(page, [
      ['[data-key-state="answer"]', '已保存在本机；留空保持原密钥'],
      ['[data-key-link="302-api-keys"]', '获取 API Key'],
    ]);
    assert.equal(await page.getAttribute('input[data-key="answer"]', 'placeholder'), '已保存在本机；留空保持原密钥');
    // The maker's own platform issues the decision model's key.
    assert.equal(await page.locator('[data-key-link="plimo-console"]').count(), 1, 'the decision model does not link its key page');
    await page.locator('[data-key-link="302-api-keys"] button').first().click();
    await page.waitForTimeout(200);
    assert.equal(await page.locator('[data-key-link] .settings-error').count(), 0, 'the key page did not open');

    await go(page, 'network');
    assert.equal(await page.getAttribute(`${dialog} input[type="password"]`, 'placeholder'), '已保存在本机；留空保持原密码');

    await go(page, 'files');
    const FILES = '.settings-page[data-page="files"]';
    const storage = page.getByLabel('转换结果存放位置');
    const offered = await storage.locator('option').allTextContents();
    assert.deepEqual(offered, ['应用数据目录', '资料文件夹内', '自定义目录']);
    // MinerU, for each provider the fields it takes under their own names.
    const MINERU = `${FILES} [data-mineru]`;
    const provider = page.getByLabel('MinerU 服务商');
    await provider.selectOption('302');
    await expect_texts(page, [
      [`${MINERU} label`, 'MinerU 服务商'], [`${MINERU} label`, '接口地址'], [`${MINERU} label`, 'API Key'],
      [`${MINERU} label`, 'MinerU 版本'], [`${MINERU} label`, '解析方式'], [`${MINERU} label`, 'MinerU 任务时限（秒）'],
      [`${MINERU} label`, 'MinerU 请求超时（秒）'], [`${MINERU} label`, 'MinerU 查询间隔（秒）'], [`${MINERU} label`, 'MinerU 并行数'],
      [`${MINERU} [data-key-link="302-api-keys"]`, '获取 API Key'], [`${MINERU} option`, '自动识别'], [`${MINERU} option`, '文本提取'],
    ]);
    await provider.selectOption('official');
    await expect_texts(page, [
      [`${MINERU} label`, '官方 API Token'], [`${MINERU} label`, 'MinerU 解析模型'], [`${MINERU} option`, 'VLM'], [`${MINERU} option`, 'Pipeline'],
      [`${MINERU} label`, 'OCR 识别'], [`${MINERU} label`, '表格识别'], [`${MINERU} label`, '公式识别'],
      [`${MINERU} p`, '识别选项按所选模型支持的能力执行。'],
    ]);
    await provider.selectOption('local');
    await expect_texts(page, [
      [`${MINERU} label`, 'MinerU 命令'], [`${MINERU} label`, '本地 MinerU 命令代际'], [`${MINERU} label`, '本地解析档位'],
      [`${MINERU} option`, '本地 MinerU'], [`${MINERU} option`, 'MinerU 4'], [`${MINERU} option`, 'MinerU 2–3'],
    ]);
    assert.equal(await page.locator(`${MINERU} input[data-key="mineru"]`).count(), 0, 'a local command asks for a key');
    assert.equal(await page.getByLabel('MinerU 命令', { exact: true }).getAttribute('placeholder'), 'mineru-kit');
    await check(page, 'the files page with the MinerU card');
    // A folder of one's own is required before saving, and chosen in the folder dialog.
    await storage.selectOption('custom');
    await expect_texts(page, [[`${FILES} [data-storage-directory]`, '请先选择转换结果目录'], [`${FILES} [data-storage-note]`, '保存后迁移已有转换结果，无需重新识别。']]);
    assert.ok(await page.locator(`${dialog} .settings-footer .button.primary`).isDisabled(), 'the custom mode saves without a folder');
    const converted = path.join(path.dirname(setup.requestLog), 'converted');
    await native('dialog', [converted]);
    await page.getByRole('button', { name: '选择转换结果目录' }).click();
    await expect_texts(page, [[`${FILES} [data-storage-directory] .settings-mono`, converted]]);
    await check(page, 'the files page with a folder for converted documents');
    await shot(page, 'settings-files-storage');
    await save(page);
    assert.deepEqual((await invoke(page, 'get_settings')).conversion_storage, { mode: 'custom', directory: converted });

    await go(page, 'privacy');
    // The backup panel stands right below the data directory, above the service and the clearing buttons.
    const order = await page.$$eval(`${dialog} .settings-section h3`, (heads) => heads.map((h) => h.textContent?.trim()));
    assert.deepEqual(order.slice(0, 4), ['应用数据目录', '配置备份', 'NUV 服务', '清除数据'], `the privacy page's sections: ${order}`);
    await page.getByRole('button', { name: '清空对话' }).click();
    const QUESTION = '[role="alertdialog"]';
    await expect_texts(page, [
      [QUESTION, '清空所有对话'],
      [QUESTION, '所有问答历史、思考过程和工具调用日志将被永久删除，无法恢复。原文件、知识库索引、模型设置和密钥会保留。'],
      [`${QUESTION} button`, '取消'], [`${QUESTION} button`, '确认清空'],
    ]);
    await check(page, 'the clear-conversations question', QUESTION);
    await page.getByRole('alertdialog').getByRole('button', { name: '确认清空' }).click();
    await expect_texts(page, [['.notice', '所有对话和日志已永久清空']]);
    assert.equal(asked('clear_conversations'), 1);
    assert.equal(await page.locator(QUESTION).count(), 0, 'the question stays open after clearing');
    await close_settings(page);

    // In another language, dark and narrow: the files page with the MinerU card and the storage folder.
    await invoke(page, 'save_settings', { settings: { ...(await invoke(page, 'get_settings')), language: 'en' }, answerKey: '', qipKey: '', mineruKey: '', mcpCredentials: {} });
    await reopen(page);
    await started(page);
    await open_settings(page, 'files');
    await page.getByLabel('MinerU provider').selectOption('302');
    await page.evaluate(() => (document.documentElement.dataset.theme = 'dark'));
    await page.waitForTimeout(200);
    await shot(page, 'settings-files-en-dark');
    await page.setViewportSize({ width: 600, height: 860 });
    await page.waitForTimeout(200);
    await page.evaluate(() => document.querySelector('[data-mineru]')?.scrollIntoView());
    await shot(page, 'settings-files-en-narrow');
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
  },

  // Every page, light and dark, wide and narrow, checked by axe.
  async screenshots(context) {
    const page = await open(context);
    await started(page);
    await open_settings(page);
    const tabs = await page.$$eval(`${dialog} .settings-nav-item`, (items) => items.map((i) => i.dataset.tab));
    for (const tab of tabs) {
      await go(page, tab);
      await page.waitForTimeout(300);
      await check(page, `the settings page ${tab}`, dialog);
      for (const theme of ['light', 'dark']) {
        await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
        await page.waitForTimeout(100);
        await shot(page, `settings-${tab}-${theme}`);
      }
    }
    await page.setViewportSize({ width: 600, height: 800 });
    await page.waitForTimeout(300);
    await go(page, 'models');
    await shot(page, 'settings-models-narrow');
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
  },
};

await runScenario(scenarios, scenario, LIMIT_MS, console.error);
process.exit(process.exitCode ?? 0);
