// The interface's stores, one per concern, each owning its reads, the events that concern it and its
// updates: the library, the settings, the conversations, the notes and the editor's draft. These are the
// page's own, on its transport; the stores' tests make theirs on a fake one.
import * as storage from '../storage';
import { dialogs, lazy } from '../frame/dialogs.svelte';
import { ConversationsStore } from './conversations.svelte';
import { DraftsStore, type Answer } from './drafts.svelte';
import { LibraryStore } from './library.svelte';
import { NotesStore } from './notes.svelte';
import { SettingsStore } from './settings.svelte';
import { live } from './transport';

export * from './shared';
export type { EditorDocument, Answer } from './drafts.svelte';
export type { SaveSettingsKeys } from './settings.svelte';

const SAVE_DRAFT_DIALOG = lazy(() => import('../components/SaveDraftDialog.svelte'));

export const settings = new SettingsStore(live);
export const library = new LibraryStore(live, { read: storage.expanded_folders, write: storage.store_expanded_folders });
export const conversations = new ConversationsStore(live);
export const notes = new NotesStore(live);
export const drafts = new DraftsStore(live, async (name, settle) => (await dialogs.open(SAVE_DRAFT_DIALOG, { name, settle })) === true);

export type { Answer as DraftAnswer };
