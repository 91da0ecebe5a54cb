// The interface's stores, one per concern, each owning its reads, the events that concern it and its
// updates: the library, the settings, the conversations, the notes and the editor's draft. These are the
// page's own, on its transport; the stores' tests make theirs on a fake one.
import * as storage from '../storage';
import { dialogs, lazy } from '../frame/dialogs.svelte';
import { ConversationsStore } from './conversations.svelte';
import { DraftsStore } from './drafts.svelte';
import { LibraryStore } from './library.svelte';
import { NotesStore } from './notes.svelte';
import { changes_library, SettingsStore, type SaveSettingsKeys } from './settings.svelte';
import { browser_mode } from '../mode';
import type { SettingsInput } from '../records';
import { live } from './transport';

export * from './updates';
export type { EditorDocument, Answer } from './drafts.svelte';
export type { SaveSettingsKeys };

const SAVE_DRAFT_DIALOG = lazy(() => import('../components/SaveDraftDialog.svelte'));

export const settings = new SettingsStore(live);
export const library = new LibraryStore(live, { read: storage.expanded_folders, write: storage.store_expanded_folders });
export const conversations = new ConversationsStore(live);
export const notes = new NotesStore(live);
export const drafts = new DraftsStore(live, async (name, settle) => (await dialogs.open(SAVE_DRAFT_DIALOG, { name, settle })) === true);

// The library listed again with its notes (after a change made here that the service reports late or not at
// all: an import, an index setting).
export function reload_library(): Promise<void> {
  return Promise.all([library.reload(), notes.reload()]).then(() => undefined);
}

// Saving settings (settings dialog, quick setup, theme button). A converted document open with unsaved
// changes is saved before its converted file moves; the library is listed again only when the change
// decides what it shows, and the editor's converted document then follows its file.
export async function save_settings(next: SettingsInput, keys: SaveSettingsKeys = {}): Promise<void> {
  const before = settings.value;
  const storage_moved =
    !browser_mode && before !== null && JSON.stringify(before.conversion_storage) !== JSON.stringify(next.conversion_storage);
  if (storage_moved && drafts.draft?.source_path !== undefined && drafts.dirty) {
    try {
      if (!drafts.can_save) throw new Error('请先保存当前转换文档');
      await drafts.save();
      drafts.set_dirty(false);
    } catch {
      throw new Error('请先保存当前转换文档');
    }
  }
  await settings.save(next, keys);
  if (!changes_library(before, next)) return;
  await library.reload();
  const draft = drafts.draft;
  const source = draft?.source_path;
  if (storage_moved && draft !== null && source !== undefined) {
    const moved = library.files.find((file) => file.source_path === source);
    if (moved && moved.path !== draft.path) drafts.update({ ...draft, path: moved.path, name: moved.name });
  }
}
