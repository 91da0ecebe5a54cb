// The rules of the artifact dialog that need no page: the formats, the selection of candidates (all but
// the exceptions, or only the exceptions), whether a scan can run, and the labels that follow from them.
import type { ArtifactFormat } from '../../../lib/records';

export const FORMATS: readonly { value: ArtifactFormat; label: string }[] = [
  { value: 'html', label: 'HTML' },
  { value: 'slides', label: 'PPT' },
  { value: 'word', label: 'Word' },
  { value: 'spreadsheet', label: 'Excel / CSV' },
  { value: 'pdf', label: 'PDF' },
  { value: 'markdown', label: 'Markdown' },
  { value: 'image', label: '图片' },
];

export interface Selection {
  exclude_all: boolean;
  exceptions: string[];
}

export const empty_selection = (): Selection => ({ exclude_all: false, exceptions: [] });

// "全选": the new state is the opposite of `exclude_all`; the exceptions start again.
export const toggle_all = (selection: Selection, on: boolean): Selection => ({ exclude_all: !on, exceptions: [] });

export function is_chosen(selection: Selection, id: string): boolean {
  return selection.exceptions.includes(id) === selection.exclude_all;
}

// Ticking a candidate: an exception when the tick equals `exclude_all`, else no longer one.
export function tick(selection: Selection, id: string, on: boolean): Selection {
  const rest = selection.exceptions.filter((value) => value !== id);
  return { ...selection, exceptions: on === selection.exclude_all ? [...rest, id] : rest };
}

export function chosen_count(selection: Selection, total: number): number {
  return selection.exclude_all ? selection.exceptions.length : Math.max(0, total - selection.exceptions.length);
}

// Whether a scan can run: some format chosen and, except for Claude Code on the desktop (read from its
// chats), a delivery folder chosen or detected.
export function scan_possible(formats: readonly string[], reads_chats: boolean, directory: string | null | undefined, detected: readonly string[]): boolean {
  if (formats.length === 0) return false;
  return reads_chats || Boolean(directory) || detected.length > 0;
}
