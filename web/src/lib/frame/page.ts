// Page-wide behaviour of the frame: theme, editor font size and link interception.
import { KEYS, read, write } from '../storage';

export type Theme = 'light' | 'dark';

export function resolve_theme(theme: unknown, prefers_dark: boolean): Theme {
  if (theme === 'dark' || theme === 'light') return theme;
  return prefers_dark ? 'dark' : 'light';
}

export function apply_theme(theme: unknown, editor_size: unknown, root: HTMLElement = document.documentElement): Theme {
  const dark = typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
  const resolved = resolve_theme(theme, dark);
  root.dataset['theme'] = resolved;
  write(KEYS.theme, resolved);
  if (typeof editor_size === 'number' && Number.isFinite(editor_size) && editor_size > 0) {
    root.style.setProperty('--editor-font-size', `${editor_size}px`);
  }
  return resolved;
}

// At the start of a page, before anything is drawn: the theme last shown, until the settings are read.
// Without one the page stays transparent, and the window's own background (the stored theme's) shows.
export function restore_theme(root: HTMLElement = document.documentElement): Theme | null {
  const stored = read(KEYS.theme);
  if (stored !== 'light' && stored !== 'dark') return null;
  root.dataset['theme'] = stored;
  return stored;
}

// The address of a link click that must open outside instead: http, https or mailto, and not an anchor
// into this same page. Null: let the click be.
export function external_link_target(href: string | null, base: string): string | null {
  if (!href) return null;
  let url: URL;
  try {
    url = new URL(href, base);
  } catch {
    return null;
  }
  if (!['http:', 'https:', 'mailto:'].includes(url.protocol)) return null;
  const here = new URL(base);
  if (url.hash && url.origin === here.origin && url.pathname === here.pathname && url.search === here.search) {
    return null;
  }
  return url.href;
}

// Focuses the element that `selector` names as soon as it is in the page: a view is mounted only once its
// module has loaded, some time after the switch that shows it. Gives up after `limit_ms`, when `wanted()`
// turns false (another switch came first) or when the focus moved to something else meanwhile. Returns a
// function that gives up at once.
export function focus_when_shown(selector: string, wanted: () => boolean, limit_ms = 3000, root: Document = document): () => void {
  const before = root.activeElement;
  let done = false;
  const stop = () => {
    done = true;
    observer?.disconnect();
    clearTimeout(timer);
  };
  const attempt = (): boolean => {
    if (done) return true;
    if (!wanted() || (root.activeElement !== before && root.activeElement !== root.body)) {
      stop();
      return true;
    }
    const target = root.querySelector<HTMLElement>(selector);
    if (!target) return false;
    stop();
    target.focus();
    return true;
  };
  let observer: MutationObserver | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  if (attempt()) return stop;
  observer = new MutationObserver(() => void attempt());
  observer.observe(root.body, { childList: true, subtree: true });
  timer = setTimeout(stop, limit_ms);
  return stop;
}
