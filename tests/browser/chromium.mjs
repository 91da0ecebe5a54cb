// Starts Debian's Chromium through playwright-core for the end-to-end tests.
// The browser is found through NUV_CHROMIUM, else as "chromium" (or "chromium-browser") on PATH.
import { chromium } from 'playwright-core';
import { accessSync, constants, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export function findChromium() {
  if (process.env.NUV_CHROMIUM) return process.env.NUV_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('Chromium not found: install it or set NUV_CHROMIUM');
}

// Whether Chromium's sandbox must be off: it refuses to run as root, so only then, and only for the tests.
const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;

// A headless browser for page tests that open contexts of their own, or null when Chromium is absent.
export async function launchForPages() {
  let executablePath;
  try {
    executablePath = findChromium();
  } catch {
    return null;
  }
  if (!existsSync(executablePath)) return null;
  return chromium.launch({ executablePath, headless: true, chromiumSandbox: !asRoot, args: ['--disable-gpu'] });
}

// A browser with a profile of its own in a fresh folder; close() removes the folder again.
export async function launch() {
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'nuv-chromium-'));
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (asRoot) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: !asRoot,
    args,
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Runs the scenario `name` of `scenarios` (functions of a browser context) in a fresh browser, within
// `limitMs`. `report` (a console method) tells that it passed; failures go to standard error and set the
// process's exit code: 1 when a check failed, 3 when the time ran out.
export async function runScenario(scenarios, name, limitMs, report = console.log) {
  try {
    if (!scenarios[name]) throw new Error(`unknown scenario ${name}`);
    const timer = setTimeout(() => {
      console.error(`scenario ${name} did not finish within ${limitMs} ms`);
      process.exit(3);
    }, limitMs);
    const browser = await launch();
    try {
      await scenarios[name](browser.context);
    } finally {
      await browser.close();
      clearTimeout(timer);
    }
    report(`scenario ${name}: passed`);
  } catch (error) {
    console.error(`scenario ${name}: ${error && error.stack ? error.stack : error}`);
    process.exitCode = 1;
  }
}

// Runs every case of `cases` (name → async function of `args`) one after another, printing "ok" or "FAIL"
// with the failure for each; the number of failed cases.
export async function runCases(cases, ...args) {
  let failed = 0;
  for (const [name, run] of Object.entries(cases)) {
    try {
      await run(...args);
      console.log(`ok   ${name}`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${name}\n     ${error?.stack ?? error}`);
    }
  }
  return failed;
}

// An init script: every long task of the page from its start goes to window.__longtasks.
export const LONG_TASKS = () => {
  window.__longtasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longtasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
};
