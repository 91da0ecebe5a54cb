// Accessibility checks for the page tests: axe-core (from npm) run over the page as it stands, failing on
// every serious or critical violation. Every interface page test calls it over each view and dialog it opens,
// in the light and the dark theme.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const FAILING = new Set(['serious', 'critical']);

// The serious and critical violations of `page` (or of the elements `include` selects), as lines of text.
export async function axeViolations(page, { include = null, exclude = [] } = {}) {
  // Evaluated by the browser's debugging protocol, so the page's own policy does not stop it.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  const results = await page.evaluate(
    async ({ include, exclude }) => {
      const context = include ? { include: [include], exclude } : exclude.length ? { include: [document], exclude } : document;
      const run = await window.axe.run(context, { resultTypes: ['violations'] });
      return run.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        help: v.help,
        nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary?.replace(/\s+/g, ' ') ?? ''}`),
      }));
    },
    { include, exclude },
  );
  return results
    .filter((v) => FAILING.has(v.impact))
    .flatMap((v) => v.nodes.map((node) => `${v.impact} ${v.id} (${v.help}) at ${node}`));
}

// The elements that stand outside every landmark (axe's "region" rule, a moderate one that the checks here
// leave out), as their selectors.
export async function outsideLandmarks(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async () => {
    const run = await window.axe.run(document, { runOnly: ['region'], resultTypes: ['violations'] });
    return run.violations.flatMap((v) => v.nodes.map((n) => n.target.join(' ')));
  });
}

// Fails with every serious or critical violation of the page, naming `label`.
export async function checkAccessibility(page, label, options = {}) {
  const found = await axeViolations(page, options);
  if (found.length) throw new Error(`accessibility of ${label}:\n  ${found.join('\n  ')}`);
}

// The width of a narrow window: the sidebar still stands beside a workspace of some 440 px.
export const NARROW_WIDTH = 700;

// The same in the light and the dark theme, at the page's width and, where that is wider, in a narrow
// window (NARROW_WIDTH): `setTheme(page, theme)` switches (by default the html element's data-theme, which is
// all the interface's theme is); the page is left in the theme and at the size it had.
export async function checkBothThemes(page, label, options = {}) {
  const size = page.viewportSize();
  const problems = [];
  try {
    await checkThemes(page, label, options);
  } catch (error) {
    problems.push(error.message);
  }
  if (size && size.width > NARROW_WIDTH && options.narrow !== false) {
    await page.setViewportSize({ width: NARROW_WIDTH, height: size.height });
    try {
      await checkThemes(page, `${label} at ${NARROW_WIDTH} px`, options);
    } catch (error) {
      problems.push(error.message);
    } finally {
      await page.setViewportSize(size);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    }
  }
  if (problems.length) throw new Error(problems.join('\n'));
}

async function checkThemes(page, label, options) {
  const setTheme =
    options.setTheme ??
    ((p, theme) =>
      p.evaluate((t) => {
        document.documentElement.dataset.theme = t;
      }, theme));
  const before = await page.evaluate(() => document.documentElement.dataset.theme ?? 'light');
  const problems = [];
  // Colours are measured as they end, not halfway through a transition: the interface's reduced-motion rule
  // takes the transitions out while the checks run.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  try {
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      // Transitions end on the page's next frames: a page busy with other work (a view just loaded) draws
      // them later, so they are finished here and two frames are waited for.
      await page.evaluate(
        () =>
          new Promise((resolve) => {
            for (const animation of document.getAnimations()) if (animation instanceof CSSTransition) animation.finish();
            requestAnimationFrame(() => requestAnimationFrame(resolve));
          }),
      );
      await page.waitForTimeout(100);
      // A colour transition started by the switch runs to its end first (on a loaded machine a frame can
      // come later than the wait above); endless animations (spinners) are not waited for.
      await page.evaluate(() =>
        Promise.race([
          Promise.all(
            document
              .getAnimations()
              .filter((a) => a.effect?.getTiming().iterations !== Infinity)
              .map((a) => a.finished.catch(() => undefined)),
          ),
          new Promise((resolve) => setTimeout(resolve, 2000)),
        ]),
      );
      const found = await axeViolations(page, options);
      if (found.length) problems.push(`${theme}:\n  ${found.join('\n  ')}`);
    }
  } finally {
    await page.emulateMedia({ reducedMotion: null });
  }
  await setTheme(page, before);
  if (problems.length) throw new Error(`accessibility of ${label}:\n${problems.join('\n')}`);
}

// The same over a dialog (or the elements `include` selects), each theme measured once its colours have
// settled: the frame behind a modal is the frame tests' business.
export const checkDialogBothThemes = (page, label, include = '.dialog-card') =>
  checkBothThemes(page, label, {
    include,
    setTheme: async (p, theme) => {
      await p.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      await p.waitForTimeout(300);
    },
  });

// The controls in `scope` whose keyboard focus ring a scrolling or clipping box around them would cut off:
// each control is brought into view as WebKit does when the keyboard reaches it (just to the nearest edge,
// less the box's scroll padding), focused (after a key press, so :focus-visible applies), and its ring, the
// box grown by the outline's offset and width, is compared with the inside of every clipping box around it.
// A control that is itself partly out of such a box (hidden by design) is not counted. Lines of text.
export async function clippedRings(page, scope) {
  await page.keyboard.press('Shift');
  return page.evaluate((scope) => {
    const root = document.querySelector(scope);
    if (!root) return [`nothing matches ${scope}`];
    const before = document.activeElement;
    const found = [];
    const controls = root.querySelectorAll('button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])');
    for (const control of controls) {
      if (control.getBoundingClientRect().width === 0) continue;
      control.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      control.focus({ preventScroll: true });
      const box = control.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      if (document.activeElement !== control) continue;
      const style = getComputedStyle(control);
      if (style.outlineStyle === 'none') continue;
      const grow = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
      const ring = { left: box.left - grow, right: box.right + grow, top: box.top - grow, bottom: box.bottom + grow };
      for (let clip = control.parentElement; clip && clip !== document.documentElement; clip = clip.parentElement) {
        const overflow = getComputedStyle(clip);
        if (overflow.overflowX === 'visible' && overflow.overflowY === 'visible') continue;
        const outer = clip.getBoundingClientRect();
        const inner = { left: outer.left + clip.clientLeft, top: outer.top + clip.clientTop };
        inner.right = inner.left + clip.clientWidth;
        inner.bottom = inner.top + clip.clientHeight;
        const inside = box.left >= inner.left && box.right <= inner.right && box.top >= inner.top && box.bottom <= inner.bottom;
        const cut = ring.left < inner.left - 0.5 || ring.right > inner.right + 0.5 || ring.top < inner.top - 0.5 || ring.bottom > inner.bottom + 0.5;
        if (inside && cut) {
          const name = control.getAttribute('aria-label') ?? control.textContent.trim().slice(0, 40);
          found.push(`${control.tagName.toLowerCase()}.${[...control.classList].join('.')} "${name}" in ${clip.tagName.toLowerCase()}.${[...clip.classList].join('.')}`);
          break;
        }
      }
    }
    if (before instanceof HTMLElement) before.focus({ preventScroll: true });
    return found;
  }, scope);
}
