// The interface's preferences in the browser's local storage. Every key begins with "nuv.", so clearing all
// data finds them by that prefix.

export const KEYS = {
  web_code: 'nuv.web.code',
  onboarding_seen: 'nuv.onboarding.seen',
  discover_visible: 'nuv.discover.visible',
  discover_start: 'nuv.discover.start',
  figure_display: 'nuv.answer.figureDisplay',
  sidebar_expanded: 'nuv.sidebar.expanded',
  sidebar_scroll: 'nuv.sidebar.library.scroll',
  history_scroll: 'nuv.history.scroll',
  assistant_history_scroll: 'nuv.assistant.history.scroll',
  search_mode: 'nuv.search.mode',
  search_history: 'nuv.search.history',
  search_list_width: 'nuv.search.listWidth',
  quick_search_hint_dismissed: 'nuv.quick-search-hint.dismissed',
  preview_legacy: 'nuv.preview.legacy',
  // The theme last shown, so that the next start paints its first frame in it.
  theme: 'nuv.theme',
  // The interface language last shown, so that the next start fetches its dictionary early.
  language: 'nuv.language',
  // The view the last start showed, whose chunk the next start fetches early.
  start_view: 'nuv.start.view',
} as const;

// Session storage: the discover site's last sharing page.
export const SESSION_KEYS = { discover_sharing_view: 'nuv.discover.sharing-view' } as const;

export const PREFIX = 'nuv.';

function local(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function read(key: string): string | null {
  try {
    return local()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function write(key: string, value: string): void {
  try {
    local()?.setItem(key, value);
  } catch {
    // Storage refused: the preference lasts for this page only.
  }
}

export function remove(key: string): void {
  try {
    local()?.removeItem(key);
  } catch {
    // As above.
  }
}

// --- values with their defaults and bounds -----------------------------------------------------------------------

export const onboarding_seen = (): boolean => read(KEYS.onboarding_seen) === '1';
export const discover_visible = (): boolean => read(KEYS.discover_visible) !== '0';
export const discover_start = (): boolean => read(KEYS.discover_start) === '1';
export const figure_display = (): 'gallery' | 'inline' => (read(KEYS.figure_display) === 'gallery' ? 'gallery' : 'inline');
export const preview_legacy = (): boolean => read(KEYS.preview_legacy) === '1';

export const LIST_WIDTH_DEFAULT = 340;
export const LIST_WIDTH_MIN = 260;
export const LIST_WIDTH_MAX = 520;

// A stored width that is not a number, or zero, counts as the default; others are held to the bounds.
export function list_width(stored: string | null): number {
  const value = stored === null ? NaN : Number(stored);
  if (!Number.isFinite(value) || value === 0) return LIST_WIDTH_DEFAULT;
  return Math.min(LIST_WIDTH_MAX, Math.max(LIST_WIDTH_MIN, value));
}

export function stored_list_width(): number {
  return list_width(read(KEYS.search_list_width));
}

export function store_list_width(width: number): void {
  write(KEYS.search_list_width, String(Math.round(list_width(String(width)))));
}

export const SEARCH_HISTORY_LIMIT = 8;

function text_list(stored: string | null): string[] {
  if (stored === null) return [];
  try {
    const value: unknown = JSON.parse(stored);
    return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
  } catch {
    return [];
  }
}

// Newest first, no duplicates, at most eight: a new search moves its text to the front.
export function with_search(history: readonly string[], text: string): string[] {
  const entry = text.trim();
  if (!entry) return [...history];
  return [entry, ...history.filter((item) => item !== entry)].slice(0, SEARCH_HISTORY_LIMIT);
}

export function search_history(): string[] {
  return text_list(read(KEYS.search_history)).slice(0, SEARCH_HISTORY_LIMIT);
}

export function record_search(text: string): string[] {
  const next = with_search(search_history(), text);
  write(KEYS.search_history, JSON.stringify(next));
  return next;
}

export function clear_search_history(): void {
  remove(KEYS.search_history);
}

export type SearchMode = 'deep_search' | 'search' | 'search_names';

// The mode the user chose, or null when none is stored.
export function stored_search_mode(): SearchMode | null {
  const stored = read(KEYS.search_mode);
  return stored === 'deep_search' || stored === 'search' || stored === 'search_names' ? stored : null;
}

// The user's choice when made; otherwise deep search, or plain search when deep search is not available.
export function search_mode(deep_available: boolean): SearchMode {
  return stored_search_mode() ?? (deep_available ? 'deep_search' : 'search');
}

export function choose_search_mode(mode: SearchMode): void {
  write(KEYS.search_mode, mode);
}

export function expanded_folders(): string[] {
  return text_list(read(KEYS.sidebar_expanded));
}

export function store_expanded_folders(paths: readonly string[]): void {
  write(KEYS.sidebar_expanded, JSON.stringify(paths));
}

export function scroll_offset(key: string): number {
  const value = Number(read(key));
  return Number.isFinite(value) && value > 0 ? value : 0;
}

// Clearing all data: every "nuv." key goes, except the access code in browser mode so the page stays
// signed in. Session storage and keys of other names are not touched.
export function clear_local_keys(keep_web_code: boolean, storage: Storage | null = local()): void {
  if (!storage) return;
  const doomed: string[] = [];
  try {
    for (let i = 0; i < storage.length; i += 1) {
      const key = storage.key(i);
      if (key === null || !key.startsWith(PREFIX)) continue;
      if (keep_web_code && key === KEYS.web_code) continue;
      doomed.push(key);
    }
    for (const key of doomed) storage.removeItem(key);
  } catch {
    // Storage unreadable: nothing to clear.
  }
}
