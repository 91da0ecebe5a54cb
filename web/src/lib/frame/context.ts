// What the main window's frame offers the views and dialogs it hosts: they reach it through this context,
// never by importing the frame.
import { getContext, setContext } from 'svelte';
import type { View } from './start';

export interface SaveSettingsKeys {
  answerKey?: string;
  qipKey?: string;
  mcpCredentials?: Record<string, unknown>;
  mineruKey?: string;
}

export interface FrameContext {
  show_notice(text: string, action?: () => void, values?: Record<string, unknown>): void;
  switch_view(target: View, by_pointer?: boolean): Promise<void>;
  // Resolves true when the open draft may be left (saved, discarded or unchanged).
  confirm_unsaved_draft(): Promise<boolean>;
  save_settings(settings: Record<string, unknown>, keys?: SaveSettingsKeys): Promise<void>;
  // The end of clearing all data, after the settings dialog's "clear_all_data" succeeded.
  after_clear_all_data(): Promise<void>;
  reload_library(): Promise<void>;
  // The editor registers how its draft is saved and its autosave cancelled, and reports unsaved changes.
  register_editor(editor: { save: () => Promise<void>; cancel_autosave: () => void } | null): void;
  set_draft_dirty(dirty: boolean): void;
  // Opens a document: the frame shows "正在读取文件…" with "取消" while `load` runs; a newer open, a view
  // switch or the cancel button aborts the signal. Resolves false when the open was cancelled.
  open_document(load: (signal: AbortSignal) => Promise<void>): Promise<boolean>;
  // The search history (newest first), for the search view.
  search_history(): string[];
}

const KEY = Symbol('nuv.frame');

export function provide_frame(context: FrameContext): void {
  setContext(KEY, context);
}

export function frame(): FrameContext {
  return getContext<FrameContext>(KEY);
}
