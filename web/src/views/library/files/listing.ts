// What the library browser and the folder tree show of a folder's entries: their order, the index state of
// each file, the kind of icon, the date and the trail of folders above the open one.
import { base_name } from '../../../lib/paths';
import type { Entry, FileInfo, IndexStatus, Root } from '../../../lib/records';
import { media_kind, type MediaKind } from '../../../lib/media/kind';
import { path_within } from '../../../lib/frame/start';
import { Slicer } from '../../../lib/scheduling/slices';

// Folders first, then by name as people sort names (numbers by value, case ignored).
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
function compare_entries(a: Entry, b: Entry): number {
  if (a.directory !== b.directory) return a.directory ? -1 : 1;
  return collator.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
}

export function sort_entries(entries: readonly Entry[]): Entry[] {
  return [...entries].sort(compare_entries);
}

// Up to this many entries are sorted at once (a few milliseconds); a larger folder in slices.
export const SORT_AT_ONCE = 2000;
const RUN = 256;

// The order of `sort_entries`, a slice at a time: runs of a few hundred entries sorted, then merged pairwise,
// the budget looked at every few hundred entries. Null when `current()` turns false before the end (another
// listing came meanwhile).
export async function sort_entries_in_slices(entries: readonly Entry[], current: () => boolean = () => true, slicer = new Slicer()): Promise<Entry[] | null> {
  const count = entries.length;
  let from = [...entries];
  const pause = async () => {
    await slicer.pause();
    return current();
  };
  for (let lo = 0; lo < count; lo += RUN) {
    const run = from.slice(lo, lo + RUN).sort(compare_entries);
    for (let i = 0; i < run.length; i += 1) from[lo + i] = run[i]!;
    if (slicer.spent() && !(await pause())) return null;
  }
  let to: Entry[] = new Array<Entry>(count);
  for (let width = RUN; width < count; width *= 2) {
    for (let lo = 0; lo < count; lo += 2 * width) {
      const middle = Math.min(lo + width, count);
      const end = Math.min(lo + 2 * width, count);
      let i = lo;
      let j = middle;
      for (let k = lo; k < end; k += 1) {
        to[k] = i < middle && (j >= end || compare_entries(from[i]!, from[j]!) <= 0) ? from[i++]! : from[j++]!;
        if ((k & 255) === 255 && slicer.spent() && !(await pause())) return null;
      }
    }
    [from, to] = [to, from];
  }
  return from;
}

export type IndexState = 'indexed' | 'indexing' | 'failed' | 'removed' | 'not_indexed';

export interface FileState {
  state: IndexState;
  error?: string;
}

// The index state of the files the service knows, by path (a converted document also under its source file),
// with the failures that the index status names.
export function file_states(files: readonly FileInfo[], status: IndexStatus | null, removed: readonly string[]): Map<string, FileState> {
  const states = new Map<string, FileState>();
  const put = (path: string, state: FileState) => states.set(path, state);
  for (const file of files) {
    const state = state_of(file.index_status, file.index_error);
    put(file.path, state);
    if (file.source_path) put(file.source_path, state);
  }
  for (const failure of status?.failed_documents ?? []) put(failure.path, { state: 'failed', error: failure.error });
  for (const task of status?.tasks ?? []) for (const path of task.files) if (!states.has(path)) put(path, { state: 'indexing' });
  for (const path of removed) put(path, { state: 'removed' });
  return states;
}

function state_of(status: string | undefined, error: string | undefined): FileState {
  const text = (status ?? '').toLowerCase();
  if (error || text === 'failed' || text === 'error') return error ? { state: 'failed', error } : { state: 'failed' };
  if (text === 'removed') return { state: 'removed' };
  if (text === 'pending' || text === 'indexing' || text === 'converting' || text === 'queued') return { state: 'indexing' };
  return { state: 'indexed' };
}

// A file's state: the known one, else "not indexed"; a file inside a folder that was removed counts as removed.
export function entry_state(entry: Entry, states: ReadonlyMap<string, FileState>, removed_folders: readonly string[]): FileState {
  const known = states.get(entry.path);
  if (known) return known;
  if (removed_folders.some((folder) => path_within(entry.path, folder))) return { state: 'removed' };
  return { state: 'not_indexed' };
}

export const STATE_TEXT: Record<IndexState, string> = {
  indexed: '已索引',
  indexing: '索引中',
  failed: '索引失败',
  removed: '已移除',
  not_indexed: '未索引',
};

// The ids of the kind icons' symbols (EntrySprite.svelte) begin with this.
export const SPRITE_PREFIX = 'nuv-entry-';

export type EntryKind = 'folder' | 'markdown' | 'text' | 'code' | 'image' | 'pdf' | 'sheet' | 'audio' | 'video' | 'other';

const KINDS: Record<string, EntryKind> = {
  md: 'markdown', markdown: 'markdown',
  txt: 'text', rtf: 'text', docx: 'text', doc: 'text', odt: 'text', epub: 'text', chm: 'text', pptx: 'text',
  py: 'code', js: 'code', ts: 'code', rs: 'code', html: 'code', css: 'code', json: 'code', yaml: 'code',
  yml: 'code', toml: 'code', xml: 'code', ini: 'code', c: 'code', cpp: 'code', h: 'code', go: 'code',
  png: 'image', jpg: 'image', jpeg: 'image', gif: 'image', webp: 'image', bmp: 'image', svg: 'image',
  pdf: 'pdf',
  xlsx: 'sheet', xls: 'sheet', csv: 'sheet', ods: 'sheet',
};

export function entry_kind(entry: Pick<Entry, 'name' | 'directory'>): EntryKind {
  if (entry.directory) return 'folder';
  const media: MediaKind | null = media_kind(entry.name);
  if (media) return media;
  const dot = entry.name.lastIndexOf('.');
  return dot < 0 ? 'other' : (KINDS[entry.name.slice(dot + 1).toLowerCase()] ?? 'other');
}

// A modification time as the user's locale writes a date and time; empty when there is none.
// One formatter per locale: making one costs far more than formatting with it, and a listing formats
// thousands of dates.
const formatters = new Map<string, Intl.DateTimeFormat>();
export function format_time(ms: number | undefined, locale: string): string {
  if (ms === undefined || !Number.isFinite(ms) || ms <= 0) return '';
  let formatter = formatters.get(locale);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' });
    formatters.set(locale, formatter);
  }
  return formatter.format(ms);
}

// The root that holds `path`, the innermost when roots nest.
export function root_of(path: string, roots: readonly Root[]): Root | null {
  let found: Root | null = null;
  for (const root of roots) if (path_within(path, root.path) && (!found || root.path.length > found.path.length)) found = root;
  return found;
}

// The folders from the root down to `path`, each with its shown name.
export function trail(path: string, roots: readonly Root[]): { path: string; name: string }[] {
  const root = root_of(path, roots);
  if (!root) return [{ path, name: base_name(path) }];
  const out = [{ path: root.path, name: root.name }];
  const rest = path.slice(root.path.replace(/[\\/]+$/, '').length).split(/[\\/]+/).filter(Boolean);
  let at = root.path.replace(/[\\/]+$/, '');
  const separator = root.path.includes('\\') && !root.path.includes('/') ? '\\' : '/';
  for (const part of rest) {
    at = `${at}${separator}${part}`;
    out.push({ path: at, name: part });
  }
  return out;
}

