// The root component of the page, chosen once at load: the access-code login in browser mode (where the
// "quick-search" parameter is ignored), the quick-search page when the query holds "quick-search" (any
// value), else the main window.
export type Root = 'web-login' | 'quick-search' | 'main';

export function choose_root(browser: boolean, search: string): Root {
  if (browser) return 'web-login';
  if (new URLSearchParams(search).has('quick-search')) return 'quick-search';
  return 'main';
}
