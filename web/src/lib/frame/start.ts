// The view the main window opens on.
export type View = 'ask' | 'search' | 'files' | 'document' | 'editor' | 'discover';

export const VIEWS: readonly View[] = ['ask', 'search', 'files', 'document', 'editor', 'discover'];

export function is_view(value: unknown): value is View {
  return typeof value === 'string' && (VIEWS as readonly string[]).includes(value);
}

// Browser mode always opens the library; the desktop opens the discover page when its entry is visible and
// chosen as the start, else the settings' start page.
export function start_view(options: {
  browser: boolean;
  discover_visible: boolean;
  discover_start: boolean;
  start_page: unknown;
}): View {
  if (options.browser) return 'files';
  if (options.discover_visible && options.discover_start) return 'discover';
  const page = options.start_page;
  if (is_view(page) && page !== 'discover' && page !== 'document' && page !== 'editor') return page;
  return 'ask';
}

// Choosing the library while a draft is open shows the editor: the draft is not left behind.
export function resolve_view(target: View, draft_open: boolean): View {
  return target === 'files' && draft_open ? 'editor' : target;
}

// The root whose path ends in a folder "nuv-davo" directly inside a folder "Documents" (either separator).
export function is_default_document_root(path: string): boolean {
  return /(^|[\\/])Documents[\\/]nuv-davo[\\/]?$/.test(path);
}

// Whether `path` lies inside (or is) `folder`, by either separator.
export function path_within(path: string, folder: string): boolean {
  if (path === folder) return true;
  const base = folder.replace(/[\\/]+$/, '');
  return path.startsWith(base + '/') || path.startsWith(base + '\\');
}

// Whether the index holds the text of the file at `path` (listed by "list_files" and not removed).
export function is_indexed_file(files: readonly { path: string; index_status?: string }[], path: string): boolean {
  return files.some((file) => file.path === path && file.index_status !== 'removed');
}
