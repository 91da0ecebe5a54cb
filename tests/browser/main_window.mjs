// Checks of the main window's page that the page tests share, whether the page runs on a double of the
// transport (web/tests/frame.browser.mjs) or against the application (app_page.mjs).
import assert from 'node:assert/strict';

// The narrow layout (the page is narrow already): the header button opens the drawer with the focus on the
// drawer's toggle and the workspace inert; Escape closes it with the focus back on the header button; a
// dialog opened from it closes it.
// Waits until `test` (a page function of `arg`) holds, failing with `message` after `timeout` ms.
export async function waitFor(page, test, message, arg = null, timeout = 20000) {
  await page.waitForFunction(test, arg, { timeout }).catch(() => assert.fail(message));
}

export async function checkDrawer(page, timeout = 20000) {
  const wait = (test, message) => waitFor(page, test, message, null, timeout);
  assert.equal(await page.evaluate(() => document.querySelector('.sidebar').inert), true);
  await page.click('.header .icon-button');
  await wait(() => document.activeElement?.classList.contains('sidebar-toggle'), 'focus moves into the drawer');
  assert.equal(await page.evaluate(() => document.querySelector('.workspace').inert), true);
  await page.keyboard.press('Escape');
  await wait(() => document.activeElement?.closest('.header'), 'focus returns to the header button');
  assert.equal(await page.evaluate(() => document.querySelector('.sidebar').inert), true);
  // A dialog opened from the drawer takes its place: the drawer closes behind it, and the focus comes back
  // to the header button when the dialog closes.
  await page.click('.header .icon-button');
  await wait(() => document.querySelector('.frame.drawer-open'), 'the drawer opens again');
  await page.click('.library-head button[aria-label="添加文件夹"]');
  await wait(() => document.querySelector('.dialog-card') && !document.querySelector('.frame.drawer-open'), 'the drawer closes behind the folder picker');
  await page.keyboard.press('Escape');
  await wait(() => !document.querySelector('.dialog-card') && document.activeElement?.closest('.header'), 'focus returns to the header button after the dialog');
}
