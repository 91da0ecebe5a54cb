import { chromium } from 'playwright-core';
import { build } from 'vite';
import { createServer } from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
const dist = '/tmp/harness-dist';
await build({ configFile: '/work/wt-webpieces/web/tests/harness/vite.config.mjs', build: { outDir: dist, minify: false }, logLevel: 'error' });
const server = createServer((q, r) => { let f = path.join(dist, new URL(q.url, 'http://x').pathname); if (!existsSync(f) || f.endsWith('/')) f = path.join(dist, 'index.html'); r.writeHead(200, {'Content-Type': f.endsWith('.js') ? 'text/javascript' : f.endsWith('.css') ? 'text/css' : 'text/html'}); r.end(readFileSync(f)); });
await new Promise((res) => server.listen(0, '127.0.0.1', res));
const b = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const p = await b.newPage({ viewport: { width: 1100, height: 800 } });
p.on('pageerror', m => console.log('error', String(m)));
const cdp = await p.context().newCDPSession(p);
async function profile(label, fn) {
  await cdp.send('Profiler.enable'); await cdp.send('Profiler.setSamplingInterval', { interval: 200 }); await cdp.send('Profiler.start');
  await fn();
  const { profile } = await cdp.send('Profiler.stop');
  const self = new Map(); const dt = profile.timeDeltas; const byId = new Map(profile.nodes.map(n => [n.id, n]));
  profile.samples.forEach((id, i) => { const n = byId.get(id); const k = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`; self.set(k, (self.get(k) || 0) + (dt[i] || 0)); });
  console.log('==', label); [...self].sort((a, b) => b[1] - a[1]).slice(0, 14).forEach(([k, v]) => console.log((v / 1000).toFixed(0).padStart(6), k));
}
const which = process.argv[2];
if (which === 'large') {
  await p.goto(`http://127.0.0.1:${server.address().port}/?piece=large`);
  await p.evaluate(() => window.__generate_large(20));
  await profile('open 20MB', async () => { await p.evaluate(() => window.__open_large()); await p.waitForFunction(() => window.__log.includes('large ready')); await p.waitForSelector('.line'); await p.waitForTimeout(500); });
  await profile('scroll', async () => { await p.evaluate(async () => { const s = document.querySelector('.text-scroll'); for (let i = 1; i <= 40; i++) { s.scrollTop = (s.scrollHeight - s.clientHeight) * i / 40; await new Promise(r => requestAnimationFrame(r)); await new Promise(r => requestAnimationFrame(r)); } }); });
} else if (which === 'md') {
  await p.goto(`http://127.0.0.1:${server.address().port}/?piece=markdown-long`);
  await p.evaluate(() => window.__generate_markdown(200));
  await profile('render 200KB', async () => { await p.evaluate(() => window.__open_markdown()); await p.waitForFunction(() => window.__log.some(l => l.startsWith('long rendered 2'))); });
} else {
  await p.goto(`http://127.0.0.1:${server.address().port}/?piece=list`);
  await p.waitForSelector('.ui-row');
  await profile('list scroll', async () => { await p.evaluate(async () => { const s = document.querySelector('[role="listbox"]'); for (let i = 1; i <= 40; i++) { s.scrollTop = (s.scrollHeight - s.clientHeight) * i / 40; await new Promise(r => requestAnimationFrame(r)); await new Promise(r => requestAnimationFrame(r)); } }); });
}
await b.close(); server.close();
