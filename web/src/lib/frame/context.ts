// What the main window's frame offers the views and dialogs it hosts: they reach it through this context,
// never by importing the frame.
import { getContext, setContext } from 'svelte';
import type {
  AppEvents,
  Conversation,
  Entry,
  FileInfo,
  IndexStatus,
  NoteSummary,
  Root,
  Settings,
  SettingsInput,
} from '../records';
import type { Passage } from '../readers/passage';
import type { SaveSettingsKeys } from '../stores/settings.svelte';
import type { EditorDocument } from '../stores/drafts.svelte';
import type { View } from './start';

export type { SaveSettingsKeys } from '../stores/settings.svelte';
export type { EditorDocument } from '../stores/drafts.svelte';

// What a library reload read.
export interface Library {
  roots: Root[];
  status: IndexStatus | null;
  files: FileInfo[];
  removed: string[];
  notes: NoteSummary[];
}

// The file the document view shows: its path and name, whether the index holds its text (read through
// "read_document"; else "preview_document"; true when left out), and what the opener asks to be marked (the
// search terms, a passage to scroll to).
export interface DocumentTarget {
  path: string;
  name: string;
  indexed?: boolean;
  terms?: string[];
  passage?: Passage | null;
}

// A file opened in the file preview dialog: its entry, flagged when the index holds no text of it (a media
// file then plays; other files are read through "preview_document").
export interface PreviewTarget {
  entry: Entry;
  not_indexed?: boolean;
}

// What the frame keeps for the views: read through `state()` inside a component, it redraws them on change.
export interface FrameState {
  readonly view: View;
  readonly settings: Settings | null;
  readonly library: Library;
  // Entries of the folders listed again at each library reload, by folder path.
  readonly listings: Record<string, Entry[]>;
  // The payload of the last "index-progress", for the index status card.
  readonly progress: AppEvents['index-progress'] | null;
  readonly indexing_roots: Record<string, true>;
  readonly conversations: Conversation[];
  readonly selected_folder: string | null;
  readonly web_library: string | null;
  // The file of the document view.
  readonly document: DocumentTarget | null;
  // The document in the editor, and whether it has unsaved changes.
  readonly draft: EditorDocument | null;
  readonly draft_dirty: boolean;
}

// After a view switch the frame focuses the element marked data-focus="question" (ask), "search" (search)
// or "editor" (editor, when not read-only).
export interface FrameContext {
  state(): FrameState;
  select_folder(path: string | null): void;
  show_notice(text: string, action?: () => void, values?: Record<string, unknown>): void;
  switch_view(target: View, by_pointer?: boolean): Promise<void>;
  // Resolves true when the open draft may be left (saved, discarded or unchanged).
  confirm_unsaved_draft(): Promise<boolean>;
  save_settings(settings: SettingsInput, keys?: SaveSettingsKeys): Promise<void>;
  // The end of clearing all data, after the settings dialog's "clear_all_data" succeeded.
  after_clear_all_data(): Promise<void>;
  reload_library(): Promise<void>;
  // The editor registers how its draft is saved and its autosave cancelled, and reports unsaved changes.
  register_editor(editor: { save: () => Promise<void>; cancel_autosave: () => void } | null): void;
  set_draft_dirty(dirty: boolean): void;
  // Opens a document (or a stored draft, `dirty`) in the editor once the open draft is settled; resolves
  // false when the user kept the open draft.
  edit_document(document: EditorDocument, options?: { dirty?: boolean }): Promise<boolean>;
  // A new Markdown document in the folder shown in the file browser.
  new_document(): Promise<boolean>;
  // The editor's document after a save (its new path, version, name).
  update_draft(document: EditorDocument): void;
  // Closes the editor's document once it is settled.
  close_draft(): Promise<boolean>;
  // Opens a document: the frame shows "正在读取文件…" with "取消" while `load` runs; a newer open, a view
  // switch or the cancel button aborts the signal. Resolves false when the open was cancelled.
  open_document(load: (signal: AbortSignal) => Promise<void>): Promise<boolean>;
  // Lists one folder again into `listings` (a folder expanded in the tree or opened in the library browser).
  list_folder(path: string): Promise<void>;
  // Opens the sharing dialog on a folder or file of the library.
  open_share(path: string): void;
  // Opens the publish dialog of a folder (the frame's publish path).
  open_publish(path: string): void;
  // The discover entry shown or hidden ("nuv.discover.visible"), from the settings dialog.
  set_discover_visible(visible: boolean): void;
  // Shows a file in the document view.
  show_document(target: DocumentTarget): Promise<void>;
  // The file preview dialog, and the document-component (Docling) dialog.
  preview_file(target: PreviewTarget): void;
  open_docling(): void;
  // Loads the conversation list again (numbered: a stale reply is dropped).
  reload_conversations(): Promise<void>;
  // Opens the settings dialog on a tab ("general", "models", …).
  open_settings(tab: string): void;
  // Opens a file of the library by its path (a note, a cited source).
  open_path(path: string): void;
  // Starts adding a folder (the folder picker in the desktop, the library in browser mode).
  add_folder(): void;
}

const KEY = Symbol('nuv.frame');

export function provide_frame(context: FrameContext): void {
  setContext(KEY, context);
}

export function frame(): FrameContext {
  return getContext<FrameContext>(KEY);
}
