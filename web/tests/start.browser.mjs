// Browser mode's start in Chromium against the stand-in's web server: from the navigation to the first
// contentful paint and to the start view's heading, beside a static page from the same server (the baseline,
// in the same run, alternating with it), and the bytes that cross the wire until the heading shows.
//   node web/tests/start.browser.mjs <stand-in nuv> [--pairs N] [--subject LABEL=NUV,DIST ...]
// Each subject is a stand-in program and the interface folder it serves (default: the given nuv and web/dist);
// each gets a service of its own, and every pair runs the static page and each subject once, in turn, each in
// a new browser context (nothing cached). Prints each run, then the medians and the spread of the ratios.
import { mkdtempSync, rmSync, writeFileSync, unlinkSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchForPages } from '../../tests/browser/chromium.mjs';
import { dist, start_service } from './standin_service.mjs';

const args = process.argv.slice(2);
const nuv = args[0];
let pairs = 5;
const subjects = [];
for (let i = 1; i < args.length; i += 1) {
  if (args[i] === '--pairs') pairs = Number(args[++i]);
  else if (args[i] === '--subject') {
    const [label, spec] = args[++i].split('=');
    const [program, folder] = spec.split(',');
    subjects.push({ label, nuv: program, dist: folder });
  }
}
if (!nuv || !existsSync(nuv)) {
  console.error('usage: node web/tests/start.browser.mjs <stand-in nuv> [--pairs N] [--subject LABEL=NUV,DIST ...]');
  process.exit(2);
}
if (subjects.length === 0) subjects.push({ label: 'this', nuv, dist });

// As the bare window of the desktop's start-up benchmark: a sidebar and the start text.
const STATIC_PAGE = 'bench-static.html';
const STATIC_HTML =
  '<!doctype html><html><head><meta charset="utf-8"><title>static</title></head>' +
  '<body style="margin:0;background:#f7f7f5;font:14px sans-serif">' +
  '<div style="width:264px;height:100vh;background:#efefec;float:left"><p>NUV Davo</p></div>' +
  '<h1 class="view-heading" style="padding:200px;font-size:14px">正在打开本地知识库…</h1></body></html>';

// Marks the time the first heading of a view enters the page.
const WATCH_HEADING = () => {
  const seen = () => {
    if (document.querySelector('.view-heading') && window.__heading === undefined) window.__heading = performance.now();
  };
  new MutationObserver(seen).observe(document, { childList: true, subtree: true });
};

async function measure(browser, base, code, page_path) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN' });
  await context.addInitScript(({ code }) => {
    try {
      localStorage.setItem('nuv.web.code', code);
    } catch {
      // not stored: the login shows
    }
  }, { code });
  await context.addInitScript(WATCH_HEADING);
  const page = await context.newPage();
  await page.goto(new URL(page_path, base).href);
  await page.waitForFunction(() => window.__heading !== undefined, null, { timeout: 30000, polling: 'raf' });
  // The paint entry comes after the frame that painted.
  await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0, null, { timeout: 10000 });
  const figures = await page.evaluate(() => {
    const fcp = performance.getEntriesByName('first-contentful-paint')[0].startTime;
    const navigation = performance.getEntriesByType('navigation')[0];
    let bytes = navigation.transferSize;
    let raw = navigation.decodedBodySize;
    for (const entry of performance.getEntriesByType('resource')) {
      if (entry.startTime > window.__heading) continue;
      bytes += entry.transferSize;
      raw += entry.decodedBodySize;
    }
    return { fcp, heading: window.__heading, bytes, raw };
  });
  await context.close();
  return figures;
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const spread = (values) => `${median(values).toFixed(2)} (${Math.min(...values).toFixed(2)} to ${Math.max(...values).toFixed(2)})`;

const browser = await launchForPages();
if (!browser) {
  console.log('start.browser: skipped (no Chromium)');
  process.exit(0);
}
const root = mkdtempSync(path.join(tmpdir(), 'nuv-start-bench-'));
const services = [];
try {
  for (const subject of subjects) {
    writeFileSync(path.join(subject.dist, STATIC_PAGE), STATIC_HTML);
    const folder = path.join(root, subject.label);
    const service = await start_service(subject.nuv, folder, subject.dist);
    services.push(service);
    subject.service = service;
    subject.runs = [];
    subject.statics = [];
    // A first start warms the service (its database) and the browser.
    await measure(browser, service.base, service.code, '/');
  }
  for (let pair = 0; pair < pairs; pair += 1) {
    for (const subject of subjects) {
      const order = pair % 2 === 0 ? ['static', 'app'] : ['app', 'static'];
      for (const which of order) {
        const figures = await measure(browser, subject.service.base, subject.service.code, which === 'static' ? STATIC_PAGE : '/');
        (which === 'static' ? subject.statics : subject.runs).push(figures);
        console.log(
          `pair ${pair} ${subject.label.padEnd(8)} ${which.padEnd(6)} first contentful paint ${figures.fcp.toFixed(1)} ms, ` +
            `heading ${figures.heading.toFixed(1)} ms, ${(figures.bytes / 1024).toFixed(1)} KiB over the wire ` +
            `(${(figures.raw / 1024).toFixed(1)} KiB unpacked)`,
        );
      }
    }
  }
  console.log(`\nmedians over ${pairs} pairs (ratios to the static page of the same pair: median (lowest to highest))`);
  for (const subject of subjects) {
    const fcp_ratio = subject.runs.map((r, i) => r.fcp / subject.statics[i].fcp);
    const heading_ratio = subject.runs.map((r, i) => r.heading / subject.statics[i].heading);
    console.log(
      `${subject.label.padEnd(8)} static FCP ${median(subject.statics.map((r) => r.fcp)).toFixed(1)} ms; ` +
        `app FCP ${median(subject.runs.map((r) => r.fcp)).toFixed(1)} ms (ratio ${spread(fcp_ratio)}), ` +
        `heading ${median(subject.runs.map((r) => r.heading)).toFixed(1)} ms (ratio ${spread(heading_ratio)}), ` +
        `${(median(subject.runs.map((r) => r.bytes)) / 1024).toFixed(1)} KiB over the wire, ` +
        `${(median(subject.runs.map((r) => r.raw)) / 1024).toFixed(1)} KiB unpacked`,
    );
  }
} finally {
  await browser.close();
  for (const service of services) await service.stop();
  for (const subject of subjects) {
    try {
      unlinkSync(path.join(subject.dist, STATIC_PAGE));
    } catch {
      // gone already
    }
  }
  rmSync(root, { recursive: true, force: true });
}
setTimeout(() => process.exit(process.exitCode), 2000).unref();
