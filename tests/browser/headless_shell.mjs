// Drives Chromium against a running headless shell; started by the shell's browser tests
// (platform/shell/headless/tests/browser_test.cpp), which serve the test page and answer its commands.
//   node headless_shell.mjs <scenario>
// The environment variable NUV_SHELL_TEST holds {entries: {label: entry address}, appOrigin, ipcOrigin}.
// Exit code 0 when every check of the scenario held; the failure is printed otherwise.
import assert from 'node:assert/strict';
import http from 'node:http';
import { runScenario } from './chromium.mjs';

const setup = JSON.parse(process.env.NUV_SHELL_TEST || '{}');
const scenario = process.argv[2];
const LIMIT_MS = 90_000;

// Opens the page of a window: the entry address names the window and goes on to its page.
async function open(context, label) {
  const page = await context.newPage();
  const log = [];
  page.on('console', (message) => log.push(message.text()));
  page.on('pageerror', (error) => log.push(String(error)));
  page.consoleLog = log;
  const documents = [];
  page.on('response', (response) => {
    if (response.request().resourceType() === 'document') documents.push(response);
  });
  page.documents = documents;
  await page.goto(setup.entries[label]);
  await page.waitForURL((url) => url.origin === setup.appOrigin && !url.pathname.startsWith('/.nuv-shell/'));
  await page.waitForFunction(() => window.testReady === true);
  // Answers come over the page's event stream: once one has come, events reach the page too.
  await page.evaluate(() => window.__NUV__.invoke('echo', {}));
  return page;
}

const invoke = (page, cmd, args) => page.evaluate(([c, a]) => window.__NUV__.invoke(c, a), [cmd, args]);
const failure = (page, cmd, args) =>
  page.evaluate(([c, a]) => window.__NUV__.invoke(c, a).then(() => 'resolved', (e) => e), [cmd, args]);
const events = (page, name) => page.evaluate((n) => window.heard.filter((e) => e.event === n), name);
async function waitForEvent(page, name, count = 1) {
  await page.waitForFunction(([n, c]) => window.heard.filter((e) => e.event === n).length >= c, [name, count]);
  return events(page, name);
}

const scenarios = {
  // The page comes from the asset scheme with its policy header; the policy holds: the inline script
  // without a hash does not run, the module scripts (one importing the other) do.
  async policy(context) {
    const page = await open(context, 'main');
    const response = page.documents.find((r) => new URL(r.url()).pathname === '/index.html');
    assert.ok(response, 'the page was served');
    const policy = response.headers()['content-security-policy'] || '';
    assert.match(policy, /script-src 'self'/);
    assert.match(policy, /connect-src [^;]*http:\/\/ipc\.localhost:\d+/);
    assert.equal(await page.evaluate(() => window.inlineRan), undefined, 'inline script without hash ran');
    const refused = (line) => /inline script/i.test(line) && /Content Security Policy/.test(line);
    assert.ok(page.consoleLog.some(refused), page.consoleLog.join('\n'));
    assert.equal(await page.evaluate(() => window.moduleRan), true);
    assert.equal(await page.evaluate(() => window.importedValue), 'from lib.js');
    assert.equal(await page.evaluate(() => document.scripts.length), 2, 'the shell script removed itself');
    assert.equal(await page.evaluate(() => typeof window.__NUV__.invoke), 'function');
  },

  // JSON goes both ways unchanged; failures reject with their text; channel messages arrive in order
  // before the answer; an answer given later from another thread arrives too.
  async invoke(context) {
    const page = await open(context, 'main');
    const args = { text: '中文 "quoted" \\ \u2028', list: [1, -2.5, true, null, { deep: ['x'] }], empty: {}, big: 9007199254740991 };
    assert.deepEqual(await invoke(page, 'echo', args), { args, window: 'main' });
    assert.deepEqual(await invoke(page, 'echo'), { args: {}, window: 'main' });
    assert.equal(await failure(page, 'fail', { reason: '磁盘已满' }), '操作失败：磁盘已满');
    assert.equal(await failure(page, 'no_such_command'), 'Command no_such_command not found');
    // A name holding half of an emoji is answered too, as an unknown command.
    assert.equal(
      await page.evaluate(() => window.__NUV__.invoke('no_such' + String.fromCharCode(0xd83d)).then(() => 'resolved', (e) => e)),
      'Command no_such\ufffd not found',
    );
    assert.equal(await failure(page, 'plugin:window|set_size'), 'Command plugin:window|set_size not allowed by ACL');
    // The window's seal is out of reach of page script (and of any page of another origin the tab goes to).
    assert.equal(await page.evaluate(() => window.name), '');
    // Arguments that the strict reader refuses get an answer all the same, with the reader's reason.
    const refused = await page.evaluate(async () => {
      let deep = {};
      for (let i = 0; i < 200; i++) deep = { d: deep };
      const out = [];
      for (const args of [deep, { text: '\ud83d' }, [1, 2]]) {
        out.push(await window.__NUV__.invoke('echo', args).then(() => 'resolved', (e) => e));
      }
      return out;
    });
    assert.deepEqual(refused, [
      'invalid args for command echo: recursion limit exceeded at line 1 column 636',
      'invalid args for command echo: The surrogate pair in string is invalid at line 1 column 10',
      'invalid args for command echo: the arguments must be a JSON object',
    ]);
    const counted = await page.evaluate(async () => {
      const seen = [];
      const channel = new window.__NUV__.Channel((message) => seen.push(message));
      const answer = await window.__NUV__.invoke('count', { upTo: 5, onProgress: channel });
      return { seen, answer };
    });
    assert.deepEqual(counted, { seen: [1, 2, 3, 4, 5], answer: 'counted' });
    assert.deepEqual(await invoke(page, 'later', { value: [42] }), { later: [42] });
  },

  // Page script that replaces every built-in the key could pass through, as early as page script can run
  // (right after the shell's script), sees no key: no promise value, response body, parsed object or text
  // of its hooks holds one, and the page's calls still go through.
  async hooks(context) {
    await context.addInitScript(() => {
      window.__seen = [];
      const note = (value) => {
        try { window.__seen.push(typeof value === 'string' ? value : JSON.stringify(value)); } catch (e) { window.__seen.push(String(value)); }
      };
      const hook = () => {
        const then = Promise.prototype.then;
        Promise.prototype.then = function (ok, failed) {
          return then.call(this, (v) => { note(v); return typeof ok === 'function' ? ok(v) : v; }, failed);
        };
        let inside = false;  // the original then asks for the constructor itself
        Object.defineProperty(Promise.prototype, 'constructor', {
          configurable: true,
          get() {
            if (!inside) {
              inside = true;
              try { then.call(this, note); } finally { inside = false; }
            }
            return Promise;
          },
        });
        for (const name of ['json', 'text']) {
          const original = Response.prototype[name];
          Response.prototype[name] = function () { const p = original.call(this); then.call(p, note); return p; };
        }
        const parse = JSON.parse;
        JSON.parse = function (text, ...rest) { note(text); return parse.call(this, text, ...rest); };
        const text = window.String;
        window.String = function (value) { note(value); return text(value); };
        const response = Object.getOwnPropertyDescriptor(XMLHttpRequest.prototype, 'responseText');
        Object.defineProperty(XMLHttpRequest.prototype, 'responseText', { configurable: true, get() { const t = response.get.call(this); note(t); return t; } });
      };
      // The shell's script removes itself first thing: the hooks go in as soon as it has run.
      new MutationObserver((records, observer) => {
        if (records.some((r) => [...r.removedNodes].some((n) => n.nodeName === 'SCRIPT'))) {
          observer.disconnect();
          hook();
        }
      }).observe(document, { childList: true, subtree: true });
    });
    const page = await open(context, 'main');
    assert.deepEqual(await invoke(page, 'echo', { a: 1 }), { args: { a: 1 }, window: 'main' });
    const seen = await page.evaluate(() => window.__seen);
    assert.ok(seen.length > 0, 'the hooks saw nothing at all');
    const keyed = seen.filter((s) => /"key"|^[0-9a-f]{32}$/.test(s));
    assert.deepEqual(keyed, [], 'page script saw the key');
  },

  // Two thousand calls in flight at once are each answered once, with their own answer.
  async many_calls(context) {
    const page = await open(context, 'main');
    const answers = await page.evaluate(async () => {
      const calls = [];
      for (let i = 0; i < 2000; i += 1) {
        calls.push(window.__NUV__.invoke('echo', { i }).then((v) => v.args.i, (e) => `failed: ${e}`));
      }
      const late = new Promise((resolve) => setTimeout(() => resolve('unanswered'), 60_000));
      const settled = await Promise.race([Promise.allSettled(calls), late]);
      return settled === 'unanswered' ? settled : settled.map((s) => s.value);
    });
    assert.notEqual(answers, 'unanswered', 'some calls were never answered');
    const failed = answers.filter((a) => typeof a !== 'number');
    assert.deepEqual([...new Set(failed)], [], `${failed.length} calls failed`);
    assert.deepEqual(answers, [...answers.keys()]);
  },

  // Events to every window reach both pages; events to one label reach only that window's page.
  async events(context) {
    const main = await open(context, 'main');
    const second = await open(context, 'second');
    await invoke(main, 'emit', { event: 'ping', payload: { n: 1 } });
    assert.deepEqual((await waitForEvent(main, 'ping')).map((e) => e.payload), [{ n: 1 }]);
    assert.deepEqual((await waitForEvent(second, 'ping')).map((e) => e.payload), [{ n: 1 }]);
    await invoke(main, 'emit_to', { label: 'second', event: 'only-second', payload: 'for you' });
    assert.deepEqual((await waitForEvent(second, 'only-second')).map((e) => e.payload), ['for you']);
    await invoke(second, 'emit', { event: 'fence', payload: null });
    await waitForEvent(main, 'fence');
    assert.deepEqual(await events(main, 'only-second'), [], 'an event to another window arrived');
    // A listener that is removed hears nothing more.
    await main.evaluate(() => window.stopHearing('ping'));
    await invoke(main, 'emit', { event: 'ping', payload: { n: 2 } });
    await waitForEvent(second, 'ping', 2);
    await invoke(second, 'emit', { event: 'fence', payload: null });
    await waitForEvent(main, 'fence', 2);
    assert.equal((await events(main, 'ping')).length, 1);
  },

  // A frame of another origin gets no shell script and cannot reach the shell: the browser keeps it out of
  // the parent, and the bridge refuses what it sends. A same-origin frame gets no script either.
  async frames(context) {
    const server = http.createServer((request, response) => {
      response.setHeader('Content-Type', 'text/html');
      response.end('<!doctype html><title>elsewhere</title><p>another origin</p>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const page = await open(context, 'main');
      const outside = `http://127.0.0.1:${server.address().port}/frame.html`;
      await page.evaluate((src) => window.addFrame(src), outside);
      await page.evaluate(() => window.addFrame('/frame.html'));
      const frame = page.frames().find((f) => f.url() === outside);
      assert.ok(frame, 'the outside frame loaded');
      assert.equal(await frame.evaluate(() => typeof window.__NUV__), 'undefined');
      assert.equal(await frame.evaluate(() => { try { return typeof window.parent.__NUV__; } catch (e) { return e.name; } }), 'SecurityError');
      const message = JSON.stringify({ key: 'guessed', id: 1, cmd: 'record', args: '{}' });
      const tries = await frame.evaluate(async ([ipc, body]) => {
        const out = [];
        const withHeaders = { 'X-Nuv-Key': 'guessed', 'X-Nuv-Window': 'main', 'X-Nuv-Page': 'frame' };
        for (const init of [
          { method: 'POST', body, headers: withHeaders },
          { method: 'POST', body, mode: 'no-cors' },
          { method: 'GET', headers: withHeaders },
        ]) {
          try {
            const r = await fetch(ipc + (init.method === 'GET' ? '/events' : '/invoke'), init);
            out.push(r.type === 'opaque' ? 'opaque' : String(r.status));
          } catch (e) {
            out.push('blocked');
          }
        }
        return out;
      }, [setup.ipcOrigin, message]);
      assert.deepEqual(tries, ['blocked', 'opaque', 'blocked']);
      const inner = page.frames().find((f) => f.url() === setup.appOrigin + '/frame.html');
      assert.ok(inner, 'the same-origin frame loaded');
      assert.equal(await inner.evaluate(() => typeof window.__NUV__), 'undefined');
      // Only the page's own calls reached the native side.
      assert.deepEqual(await invoke(page, 'calls'), ['echo', 'calls']);
    } finally {
      server.close();
    }
  },

  // An audio element plays from "nuv-media": the bridge passes Range requests and 206 answers through, and
  // seeking near the end makes the browser ask for a later range.
  async media(context) {
    const page = await open(context, 'main');
    const result = await page.evaluate(() => new Promise((resolve, reject) => {
      const audio = document.createElement('audio');
      audio.preload = 'auto';
      audio.onerror = () => reject(new Error('media error ' + (audio.error && audio.error.message)));
      audio.onloadedmetadata = () => {
        audio.onseeked = () => resolve({ duration: audio.duration, at: audio.currentTime, src: audio.currentSrc });
        audio.currentTime = audio.duration * 0.9;
      };
      audio.src = window.__NUV__.schemeUrl('nuv-media', 'tone.wav');
      document.body.append(audio);
    }));
    assert.ok(result.duration > 50 && result.duration < 70, JSON.stringify(result));
    assert.match(result.src, /^http:\/\/nuv-media\.localhost:\d+\/[0-9a-f]{32}\/tone\.wav$/);
  },

  // Leaving the application's pages and opening new windows are the native side's decision (here: refused),
  // and the native side can send the window to another page.
  async navigation(context) {
    const page = await open(context, 'main');
    const tabs = context.pages().length;
    await page.click('#out');
    await page.evaluate(() => window.open('https://outside.example/y'));
    let asked = [];
    for (let i = 0; i < 200 && asked.length < 2; i += 1) {
      asked = await invoke(page, 'navigations');
      if (asked.length < 2) await new Promise((resolve) => setTimeout(resolve, 25));
    }
    assert.deepEqual(asked, [['https://outside.example/x', false], ['https://outside.example/y', true]]);
    assert.equal(new URL(page.url()).pathname, '/index.html');
    assert.equal(context.pages().length, tabs, 'a new window opened');
    await invoke(page, 'navigate', { url: 'index.html?moved' });
    await page.waitForURL((url) => url.search === '?moved');
    await page.waitForFunction(() => window.testReady === true);
    assert.equal(await invoke(page, 'echo', {}).then((r) => r.window), 'main');
  },

  // The page's close is held back once by the application, then honoured: the window is gone, its page
  // is told, and the other window's page sees that.
  async close(context) {
    const main = await open(context, 'main');
    const second = await open(context, 'second');
    await main.evaluate(() => window.__NUV__.window.close());
    await waitForEvent(main, 'close-held');
    assert.equal(await invoke(second, 'window_exists', { label: 'main' }), true);
    const gone = new Promise((resolve) => {
      main.on('close', () => resolve('closed'));
      main.on('framenavigated', (frame) => { if (frame === main.mainFrame() && frame.url() === 'about:blank') resolve('blank'); });
    });
    await main.evaluate(() => window.__NUV__.window.close());
    assert.ok(['closed', 'blank'].includes(await gone));
    assert.equal(await invoke(second, 'window_exists', { label: 'main' }), false);
    // The last window's close raises an exit request without code, which the application holds back.
    await second.evaluate(() => window.__NUV__.window.close()).catch(() => {});
    await second.evaluate(() => window.__NUV__.window.close()).catch(() => {});
  },

  // The doubles that tests script: dialogs answer from their queue, tray and shortcut deliver to the
  // application's handlers, which tell the page.
  async doubles(context) {
    const page = await open(context, 'main');
    const dialog = (options) => page.evaluate((o) => window.__NUV__.dialog.open(o), options);
    assert.equal(await dialog({ title: 'Choose a file', filters: [{ name: 'Text', extensions: ['txt', 'md'] }] }), '/data/notes.txt');
    assert.deepEqual(await dialog({ title: 'Choose files', multiple: true }), ['/data/a.md', '/data/b.md']);
    assert.deepEqual(await dialog({ title: 'Choose a folder', directory: true, defaultPath: '/data' }), '/data/folder');
    assert.equal(await dialog({ title: 'Cancelled' }), null);

    await invoke(page, 'tray_activate');
    assert.deepEqual((await waitForEvent(page, 'tray')).map((e) => e.payload), ['activated']);
    await invoke(page, 'tray_choose', { id: 'nuv-open' });
    await waitForEvent(page, 'tray', 2);
    assert.equal(await failure(page, 'tray_choose', { id: 'nuv-gone' }), 'the tray menu has no enabled item nuv-gone');
    await invoke(page, 'tray_menu', { items: ['nuv-gone'] });
    await invoke(page, 'tray_choose', { id: 'nuv-gone' });
    assert.deepEqual((await waitForEvent(page, 'tray', 3)).map((e) => e.payload), ['activated', 'menu:nuv-open', 'menu:nuv-gone']);

    await invoke(page, 'shortcut_register', { text: 'CommandOrControl+Shift+Space' });
    assert.equal(await invoke(page, 'shortcut_press', { text: 'Ctrl+Shift+Space' }), true);
    assert.deepEqual((await waitForEvent(page, 'shortcut', 2)).map((e) => e.payload), ['Pressed', 'Released']);
    assert.equal(await failure(page, 'shortcut_register', { text: 'Alt+K', heldElsewhere: true }), 'HotKey already registered: Alt+KeyK');
    assert.equal(await invoke(page, 'shortcut_press', { text: 'Alt+K' }), false);
  },
};

await runScenario(scenarios, scenario, LIMIT_MS);
