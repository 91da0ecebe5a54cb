// What the page tests of the development pages (the shared pieces, the library's views) share: the page
// built on its own with Vite and served from a temporary folder, Chromium (the script is skipped without it),
// and the long-task counting of their benchmarks.
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { build } from 'vite';
import { launchForPages, LONG_TASKS, runCases } from '../../tests/browser/chromium.mjs';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

function serve(root) {
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://x');
    let file = path.join(root, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
    if (!existsSync(file) || url.pathname === '/') file = path.join(root, 'index.html');
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Builds the page of `root` with the Vite configuration `config`, runs `cases` (name → async (browser,
// base)) and then, when `benches` is given, each benchmark (its result printed as "bench <name>: …"), and
// ends the process: code 1 when a case failed.
export async function run_built_page({ name, config, root, cases, benches = null }) {
  const dist = mkdtempSync(path.join(tmpdir(), `nuv-${name}-`));
  try {
    await build({ configFile: config, root, build: { outDir: dist } });
  } catch (error) {
    rmSync(dist, { recursive: true, force: true });
    throw error;
  }
  const browser = await launchForPages();
  if (!browser) {
    console.log(`${name}.browser: skipped (no Chromium)`);
    rmSync(dist, { recursive: true, force: true });
    process.exit(0);
  }
  const server = await serve(dist);
  const base = `http://127.0.0.1:${server.address().port}/`;
  // --bench-only leaves the cases out; NUV_CASE=<text> runs only the cases whose name holds it, NUV_BENCH=<text>
  // only the benchmarks whose name holds it.
  const chosen = Object.fromEntries(Object.entries(cases).filter(([case_name]) => !process.env.NUV_CASE || case_name.includes(process.env.NUV_CASE)));
  const failed = process.argv.includes('--bench-only') ? false : await runCases(chosen, browser, base);
  for (const [bench, run] of Object.entries(benches ?? {})) {
    if (process.env.NUV_BENCH && !bench.includes(process.env.NUV_BENCH)) continue;
    try {
      console.log(`bench ${bench}: ${await run(browser, base)}`);
    } catch (error) {
      console.log(`bench ${bench}: failed: ${error?.stack ?? error}`);
    }
  }
  await browser.close();
  server.closeAllConnections();
  server.close();
  rmSync(dist, { recursive: true, force: true });
  process.exitCode = failed ? 1 : 0;
  setTimeout(() => process.exit(process.exitCode), 2000).unref();
}

// A new context and page at `url`: its errors in `page.errors`, its long tasks counted from the start, the
// init scripts `init` ([function, argument] pairs) run before the page's own.
export async function open_page(browser, url, { viewport = { width: 1100, height: 800 }, init = [] } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.errors = errors;
  await page.addInitScript(LONG_TASKS);
  for (const [script, arg] of init) await page.addInitScript(script, arg);
  await page.goto(url);
  return { context, page };
}

// --- long tasks ----------------------------------------------------------------------------------------------

export const tasks_since = (page, since) =>
  page.evaluate((t) => window.__longtasks.filter((e) => e.start >= t).map((e) => Math.round(e.duration)), since);
export const now = (page) => page.evaluate(() => performance.now());
export const summary = (durations) => `${durations.length} long task(s)${durations.length ? `, longest ${Math.max(...durations)} ms` : ''}`;

// Scrolls `selector` from top to bottom in `steps` jumps, each shown for two frames.
export async function scroll_through(page, selector, steps = 80) {
  await page.evaluate(
    async ({ selector, steps }) => {
      const scroller = document.querySelector(selector);
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      for (let i = 1; i <= steps; i += 1) {
        scroller.scrollTop = ((scroller.scrollHeight - scroller.clientHeight) * i) / steps;
        await frame();
        await frame();
      }
    },
    { selector, steps },
  );
}
