// The note badges of the file browser: a note file shows the state of its citations, a folder how many notes
// below it need attention (none when no note does).
import type { NoteSummary } from '../../../lib/records';
import { path_within } from '../../../lib/frame/start';
import { ATTENTION, note_badge_title } from '../../ask/notes';

export type NoteBadge =
  | { kind: 'note'; state: string; attention: boolean; title: string }
  | { kind: 'folder'; count: number; title: string; values: { value0: number } };

export interface NoteBadges {
  of(entry: { path: string; directory: boolean }): NoteBadge | null;
}

export function note_badges(notes: readonly NoteSummary[]): NoteBadges {
  const by_path = new Map(notes.map((note) => [note.path, note]));
  const attention = notes.filter((note) => ATTENTION.has(note.state)).map((note) => note.path);
  return {
    of(entry) {
      if (!entry.directory) {
        const note = by_path.get(entry.path);
        if (!note) return null;
        return { kind: 'note', state: note.state, attention: ATTENTION.has(note.state), title: note_badge_title(note.state) };
      }
      const count = attention.filter((path) => path !== entry.path && path_within(path, entry.path)).length;
      return count === 0 ? null : { kind: 'folder', count, title: '{value0} 篇笔记需要关注', values: { value0: count } };
    },
  };
}
