// Publishing, subscriptions and the discover view against the real application on the headless shell, with
// the stand-in service behind it and a site service answering the site's origin in the browser
// (site_service.mjs): a folder with pictures is published (each refused picture named with its reason), a
// site is subscribed to and its documents are written into the subscription's folder, and the discover view
// shows the site's page when it can be reached and says so, with a retry, when it cannot. axe-core runs over
// every dialog and view opened, light and dark; screenshots (light and dark, wide and narrow) go to the build
// directory. Started by src/app/tests/publish_page_test.cpp:
//   node publish_page.mjs <scenario>
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { runScenario } from './chromium.mjs';
import { checkBothThemes } from './axe.mjs';
import { LIMIT_MS, asked, invoke, native, open, reopen, save_settings, scenario, setup, started, wait_for, wait_for_passes } from './app_harness.mjs';
import { SITE, SiteService, sha256 } from './site_service.mjs';

const test_root = path.dirname(setup.requestLog ?? '.');
const home = path.join(test_root, 'home');
const subscriptions = path.join(home, 'Documents', 'nuv-davo', 'subscriptions');
// The key that seals the sites' keys on this account: without it they cannot be opened here.
const protection_key = path.join(home, '.local', 'share', 'nuv-davo', 'data-protection.key');

// A picture of one pixel.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

const DIALOG = { include: '.dialog-card' };
// The site's own page is the site's business: the checks cover the interface around it.
const DISCOVER = { include: '.discover', exclude: ['.site-frame'] };

function write(file, content) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
}

// The folder to publish: a document with a picture beside it, one whose pictures are partly refused (a
// hidden one, one outside the folder, one in a format that is not a picture), and one without pictures.
function make_blog() {
  const blog = path.join(test_root, 'Blog');
  write(path.join(blog, 'post.md'), '# Post\n\nA picture:\n\n![pic](img/pic.png)\n');
  write(path.join(blog, 'img', 'pic.png'), PNG);
  write(path.join(blog, 'refused.md'), '# Refused\n\n![ok](img/pic.png)\n![hidden](.secret/x.png)\n![far](../outside.png)\n![bmp](img/old.bmp)\n');
  write(path.join(blog, '.secret', 'x.png'), PNG);
  write(path.join(test_root, 'outside.png'), PNG);
  write(path.join(blog, 'img', 'old.bmp'), 'BM not really');
  write(path.join(blog, 'plain.md'), '# Plain\n\nNo pictures here.\n');
  return blog;
}

async function add_folder(page, folder) {
  await invoke(page, 'add_root', { path: folder });
  await wait_for_passes(page);
  await native('emit', 'main', 'data-changed', null);
  const name = path.basename(folder);
  await wait_for(page, (n) => [...document.querySelectorAll('.folder-tree .root-name')].some((e) => e.textContent === n), 'the folder shows in the tree', name);
}

async function light_page(context, site) {
  await site.attach(context);
  const page = await open(context);
  await started(page);
  await save_settings(page, { theme: 'light' });
  await reopen(page);
  await started(page);
  return page;
}

// Screenshots of what shows, light and dark, wide and narrow (the layout follows the width by itself).
async function shots(page, name) {
  mkdirSync(setup.screenshots, { recursive: true });
  const before = page.viewportSize();
  for (const [width, label] of [[1280, 'wide'], [600, 'narrow']]) {
    await page.setViewportSize({ width, height: 800 });
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      await page.waitForTimeout(250);
      await page.screenshot({ path: path.join(setup.screenshots, `${name}-${theme}-${label}.png`) });
    }
  }
  await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
  await page.setViewportSize(before);
}

async function open_discover(page, tab) {
  await page.click('.nav-item[data-view="discover"]');
  await page.waitForSelector('.discover:not([hidden])');
  if (tab) {
    await page.click(`.discover .ui-tab:text-is("${tab}")`);
    await page.waitForSelector(`.discover[data-page]`);
  }
}

const scenarios = {
  async publish(context) {
    const site = new SiteService();
    const page = await light_page(context, site);
    const blog = make_blog();
    await add_folder(page, blog);

    // The folder's menu in the library offers publishing; a folder not yet published asks first.
    await page.click('.library-title');
    await page.waitForSelector('.files-view .roots .root');
    await page.click('.files-view .root:has-text("Blog") .more');
    await page.click('.menu-content .menu-item:text-is("发布到网站")');
    await page.waitForSelector('.dialog-card:has-text("确认发布")');
    assert.match(await page.textContent('.dialog-card'), /「Blog」中的 Markdown 文档和它们引用的图片将公开发布到网站/);
    assert.equal(await page.inputValue('.dialog-card input'), 'Blog');
    await checkBothThemes(page, 'the site confirmation', DIALOG);
    await shots(page, 'publish-confirm');
    await page.fill('.dialog-card input', '我的博客');
    await page.click('.dialog-card .button:text-is("确认发布")');
    await page.waitForSelector('.publish[data-phase="done"]', { timeout: 60_000 });

    // The site was made and holds the two documents that could go, with the picture under its name and the
    // text pointing at the site's media address.
    const [code] = [...site.sites.keys()];
    const made = site.sites.get(code);
    assert.equal(made.title, '我的博客');
    assert.deepEqual([...made.documents.keys()].sort(), ['plain.md', 'post.md']);
    const picture = sha256(PNG);
    assert.ok(made.media.get(picture)?.equals(PNG), 'the picture reached the site under its name');
    assert.match(made.documents.get('post.md'), new RegExp(`!\\[pic\\]\\(${SITE}/${code}/media/${picture}\\)`));
    assert.ok(asked('authorize_path') >= 1, 'the desktop had the picture authorized');

    // The refused document names each refused picture with its reason; the good picture is not listed.
    const refused = '.problem[data-document="refused.md"]';
    await page.waitForSelector(refused);
    const reasons = {};
    for (const item of await page.locator(`${refused} .refusal`).all()) {
      reasons[await item.getAttribute('data-picture')] = (await item.locator('span').textContent()).trim();
    }
    assert.deepEqual(reasons, {
      '.secret/x.png': '不能发布隐藏图片',
      '../outside.png': '图片超出发布目录',
      'img/old.bmp': '图片格式不支持',
    });
    assert.match(await page.textContent('.publish .status'), /已发布 2 篇，0 篇未变，0 篇已从网站移除/);
    await checkBothThemes(page, 'the publish dialog with its refusals', DIALOG);
    await shots(page, 'publish-done');

    // The record keeps the site; publishing again sends nothing that did not change.
    const records = await invoke(page, 'list_sites');
    assert.equal(records.length, 1);
    assert.equal(records[0].kind, 'published');
    assert.equal(records[0].path, blog);
    assert.equal(records[0].code, code);
    const uploads = site.requests.filter((r) => r.startsWith('PUT')).length;
    await page.click('.dialog-card .button:text-is("再次发布")');
    await page.waitForSelector('.publish[data-phase="done"]');
    await wait_for(page, () => /已发布 0 篇，2 篇未变/.test(document.querySelector('.publish .status')?.textContent ?? ''), 'nothing changed');
    assert.equal(site.requests.filter((r) => r.startsWith('PUT')).length, uploads);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dialog-card', { state: 'detached' });

    // The discover view lists the published site with its folder.
    await open_discover(page, '我的发布');
    await page.waitForSelector(`.site-list .site[data-code="${code}"]`);
    assert.match(await page.textContent(`.site[data-code="${code}"]`), /我的博客[\s\S]*Blog[\s\S]*2 篇文档/);
    await checkBothThemes(page, 'the published sites', DISCOVER);
    await shots(page, 'discover-published');

    // Stopping asks first, then the site leaves the service and the list.
    await page.click(`.site[data-code="${code}"] .button:text-is("停止发布")`);
    await page.waitForSelector('.dialog-card[role="alertdialog"]');
    await checkBothThemes(page, 'the stop question', DIALOG);
    await page.click('.dialog-card .button.danger:text-is("停止发布")');
    await page.waitForSelector('.dialog-card', { state: 'detached' });
    await page.waitForSelector('.site-list .empty');
    assert.equal(site.sites.has(code), false);
    assert.deepEqual(await invoke(page, 'list_sites'), []);
  },

  async subscribe(context) {
    const site = new SiteService();
    const code = 'CHANNEL00001';
    site.add_site(code, 'Weekly: notes', { 'hello.md': '# Hello\n\nFirst issue.\n' });
    const page = await light_page(context, site);

    await open_discover(page, '我的订阅');
    await page.waitForSelector('.site-list .empty');
    await checkBothThemes(page, 'the subscriptions, empty', DISCOVER);
    await page.fill('.subscribe input >> nth=0', 'not a code');
    await page.click('.subscribe .button:text-is("订阅")');
    await page.waitForSelector('.subscribe .field-error:has-text("请输入 12 位网站代码或网站地址")');
    await page.fill('.subscribe input >> nth=0', `${SITE}/s/${code}`);
    await page.click('.subscribe .button:text-is("订阅")');
    await page.waitForSelector('.notice:has-text("已订阅，已保存 1 篇文档")');

    // The folder is named after the site's title ("/", "\" and ":" made "-"), claimed with its owner marker,
    // and holds the document as the site wrote it.
    const folder = path.join(subscriptions, 'Weekly- notes');
    assert.ok(existsSync(path.join(folder, `.nuv-${code}`)), 'the folder carries its owner marker');
    assert.equal(readFileSync(path.join(folder, 'hello.md'), 'utf8'), '# Hello\n\nFirst issue.\n');
    const [record] = await invoke(page, 'list_sites');
    assert.equal(record.kind, 'subscribed');
    assert.equal(record.localPath, folder);
    assert.equal(record.rssUrl, `${SITE}/api/v1/sites/${code}/feed`);
    await page.waitForSelector(`.site[data-code="${code}"]`);
    assert.match(await page.textContent(`.site[data-code="${code}"]`), /Weekly: notes[\s\S]*1 篇文档/);
    await checkBothThemes(page, 'the subscriptions', DISCOVER);
    await shots(page, 'discover-channels');

    // An edit made here is the user's: a new version from the site goes beside it under a conflict name.
    writeFileSync(path.join(folder, 'hello.md'), '# Hello\n\nMy own notes.\n');
    site.set_document(code, 'hello.md', '# Hello\n\nSecond issue.\n');
    await page.click(`.site[data-code="${code}"] .button:text-is("立即同步")`);
    await page.waitForSelector('.notice:has-text("已同步，更新了 1 篇文档")');
    assert.equal(readFileSync(path.join(folder, 'hello.md'), 'utf8'), '# Hello\n\nMy own notes.\n');
    const copy = `hello-${sha256(Buffer.from('# Hello\n\nSecond issue.\n')).slice(0, 12)}.md`;
    assert.ok(readdirSync(folder).includes(copy), `the new version is stored as ${copy}`);

    // Subscribing twice is refused; unsubscribing asks, keeps the files and forgets the record.
    await page.fill('.subscribe input >> nth=0', code);
    await page.click('.subscribe .button:text-is("订阅")');
    await page.waitForSelector('.subscribe .field-error:has-text("已经订阅了这个网站")');
    await page.click(`.site[data-code="${code}"] .button:text-is("取消订阅")`);
    await page.waitForSelector('.dialog-card[role="alertdialog"]');
    await checkBothThemes(page, 'the unsubscribe question', DIALOG);
    await page.click('.dialog-card .button.danger:text-is("取消订阅")');
    await page.waitForSelector('.notice:has-text("已取消订阅，已保存的文档保留在本地")');
    assert.deepEqual(await invoke(page, 'list_sites'), []);
    assert.ok(existsSync(path.join(folder, 'hello.md')));
  },

  // Site keys sealed with a key this account no longer has: the lists say so, and the keys entered again
  // are taken (the management key in the publish dialog, the read credential by subscribing again).
  async reentry(context) {
    const site = new SiteService();
    site.add_site('PRIVATE00001', 'Private', { 'p.md': '# P\n' }, 'read-secret');
    const page = await light_page(context, site);
    const blog = path.join(test_root, 'Notes');
    write(path.join(blog, 'n.md'), '# N\n');
    await add_folder(page, blog);
    await page.click('.library-title');
    await page.click('.files-view .root:has-text("Notes") .more');
    await page.click('.menu-content .menu-item:text-is("发布到网站")');
    await page.click('.dialog-card .button:text-is("确认发布")');
    await page.waitForSelector('.publish[data-phase="done"]');
    await page.keyboard.press('Escape');
    await open_discover(page, '我的订阅');
    await page.fill('.subscribe input >> nth=0', 'PRIVATE00001');
    await page.click('.subscribe .button:text-is("订阅")');
    await page.waitForSelector('.subscribe .field-error:has-text("访问凭证无效")');
    await page.fill('.subscribe input >> nth=1', 'read-secret');
    await page.click('.subscribe .button:text-is("订阅")');
    await page.waitForSelector('.notice:has-text("已订阅，已保存 1 篇文档")');

    renameSync(protection_key, `${protection_key}.away`);
    await reopen(page);
    await started(page);
    const listed = await invoke(page, 'list_sites');
    assert.deepEqual(listed.map((r) => [r.kind, r.keyNeedsReentry === true, r.owner ?? r.credential]), [
      ['published', true, ''],
      ['subscribed', true, null],
    ]);
    await open_discover(page, '我的发布');
    await page.waitForSelector('.site-error:has-text("无法在此读取这个网站的管理密钥")');
    await page.click('.site .button:text-is("发布更新")');
    await page.waitForSelector('.dialog-card input[type="password"]');
    await checkBothThemes(page, 'the publish dialog asking for the key', DIALOG);
    const [code] = [...site.sites.keys()].filter((c) => c.startsWith('PUBLISHED'));
    await page.fill('.dialog-card input[type="password"]', `key-${code}`);
    await page.click('.dialog-card .button:text-is("保存并发布")');
    await page.waitForSelector('.publish[data-phase="done"]');
    await page.keyboard.press('Escape');
    await page.click('.discover .ui-tab:text-is("我的订阅")');
    await page.waitForSelector('.site-error:has-text("无法在此读取这个网站的访问凭证")');
    await page.fill('.subscribe input >> nth=0', 'PRIVATE00001');
    await page.fill('.subscribe input >> nth=1', 'read-secret');
    await page.click('.subscribe .button:text-is("订阅")');
    await page.waitForSelector('.notice:has-text("已订阅")');
    const after = await invoke(page, 'list_sites');
    assert.deepEqual(after.map((r) => [r.kind, r.keyNeedsReentry === true, r.owner ?? r.credential]), [
      ['published', false, `key-${code}`],
      ['subscribed', false, 'read-secret'],
    ]);
  },

  async discover(context) {
    const site = new SiteService();
    const page = await light_page(context, site);

    // Online: the site's page in its frame, of the site's own origin, with no bridge of the interface.
    await open_discover(page);
    await page.waitForSelector('.discover[data-reachability="online"] .site-frame:not([hidden])');
    // The frame element shows before its document has navigated to the site: wait for the frame itself.
    let frame;
    for (let waited = 0; !frame && waited < 10000; waited += 50) {
      frame = page.frames().find((f) => f.url().startsWith(SITE));
      if (!frame) await page.waitForTimeout(50);
    }
    assert.ok(frame, 'the site page is framed');
    await frame.waitForSelector('h1:text-is("发现")');
    assert.equal(await frame.evaluate(() => typeof window.__NUV__), 'undefined', 'the frame has no bridge');
    assert.equal(await frame.evaluate(() => { try { return String(window.top.location.href); } catch { return 'refused'; } }), 'refused');
    assert.equal(await page.getAttribute('.site-frame', 'sandbox'), 'allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox');
    // A message from the page changes nothing.
    await frame.evaluate(() => window.top.postMessage({ command: 'switch_view', view: 'ask' }, '*'));
    await page.waitForTimeout(200);
    assert.equal(await page.getAttribute('.nav-item[aria-current="page"]', 'data-view'), 'discover');
    await checkBothThemes(page, 'the discover view online', DISCOVER);
    await shots(page, 'discover-online');

    // The page of the sharing area is kept for the session.
    await page.click('.discover .ui-tab:text-is("我的订阅")');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('nuv.discover.sharing-view')), 'channels');
    await reopen(page);
    await started(page);
    await open_discover(page);
    await page.waitForSelector('.discover[data-page="channels"]');
    await page.click('.discover .ui-tab:text-is("首页")');

    // Offline: a short text and a retry, not an empty frame; the retry opens the page once it is back.
    site.offline = true;
    await reopen(page);
    await started(page);
    await open_discover(page);
    await page.waitForSelector('.discover[data-reachability="offline"] .offline:has-text("无法打开网站")');
    assert.equal(await page.locator('.site-frame').count(), 0);
    await checkBothThemes(page, 'the discover view offline', DISCOVER);
    await shots(page, 'discover-offline');
    site.offline = false;
    await page.click('.discover .offline .button:text-is("重试")');
    await page.waitForSelector('.discover[data-reachability="online"] .site-frame:not([hidden])');

    // The entry's options: hidden, the navigation has no discover entry; a start on discover needs it shown.
    await page.evaluate(() => {
      localStorage.setItem('nuv.discover.start', '1');
    });
    await reopen(page);
    await started(page);
    await wait_for(page, () => document.querySelector('.nav-item[aria-current="page"]')?.getAttribute('data-view') === 'discover', 'the window opens on discover');
    await page.evaluate(() => localStorage.setItem('nuv.discover.visible', '0'));
    await reopen(page);
    await started(page);
    assert.equal(await page.locator('.nav-item[data-view="discover"]').count(), 0);
    assert.notEqual(await page.getAttribute('.nav-item[aria-current="page"]', 'data-view'), 'discover');
  },
};

await runScenario(scenarios, scenario, LIMIT_MS, console.error);

// The open standard input would keep the process alive, so it ends here.
process.exit(process.exitCode ?? 0);
