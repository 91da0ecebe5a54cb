// What the main window's frame offers the views and dialogs it hosts: they reach it through this context,
// never by importing the frame.
import { getContext, setContext } from 'svelte';
import type { Entry, Settings, SettingsInput } from '../records';
import type { Passage } from '../readers/passage';
import type { SaveSettingsKeys } from '../stores/settings.svelte';
import type { EditorDocument } from '../stores/drafts.svelte';
import type { View } from './start';

export type { SaveSettingsKeys } from '../stores/settings.svelte';
export type { EditorDocument } from '../stores/drafts.svelte';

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
// The data itself (library, settings, conversations, notes, the editor's draft) is in lib/stores.
export interface FrameState {
  readonly view: View;
  readonly settings: Settings | null;
  // The file of the document view.
  readonly document: DocumentTarget | null;
}

// What the views may ask of the frame: the view shown, notices, the documents and dialogs it opens. After a
// view switch the frame focuses the element marked data-focus="question" (ask), "search" (search) or
// "editor" (editor, when not read-only).
export interface FrameContext {
  state(): FrameState;
  show_notice(text: string, action?: () => void, values?: Record<string, unknown>): void;
  switch_view(target: View, by_pointer?: boolean): Promise<void>;
  save_settings(settings: SettingsInput, keys?: SaveSettingsKeys): Promise<void>;
  // The end of clearing all data, after the settings dialog's "clear_all_data" succeeded.
  after_clear_all_data(): Promise<void>;
  // Opens a document (or a stored draft, `dirty`) in the editor once the open draft is settled; resolves
  // false when the user kept the open draft.
  edit_document(document: EditorDocument, options?: { dirty?: boolean }): Promise<boolean>;
  // Closes the editor's document once it is settled.
  close_draft(): Promise<boolean>;
  // Opens a document: the frame shows "正在读取文件…" with "取消" while `load` runs; a newer open, a view
  // switch or the cancel button aborts the signal. Resolves false when the open was cancelled.
  open_document(load: (signal: AbortSignal) => Promise<void>): Promise<boolean>;
  // Opens the sharing dialog on a folder or file of the library.
  open_share(path: string): void;
  // Opens the publish dialog of a folder.
  open_publish(path: string): void;
  // The discover entry shown or hidden ("nuv.discover.visible"), from the settings dialog.
  set_discover_visible(visible: boolean): void;
  // Shows a file in the document view.
  show_document(target: DocumentTarget): Promise<void>;
  // The file preview dialog, and the document-component (Docling) dialog.
  preview_file(target: PreviewTarget): void;
  open_docling(): void;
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
