// Where the frame finds each feature's views and dialogs. Each is loaded on first use (its own chunk), so the
// start page carries none of them; the frame mounts them through `LazyMount` and never imports a feature.
import type { Component } from 'svelte';
import type { Draft } from '../lib/records';
import type { View } from '../lib/frame/start';

export type Loader<P extends Record<string, unknown>> = () => Promise<{ default: Component<P> }>;

// The views of the content area; `discover` is the frame's own frame, the editor is mounted apart (it stays
// mounted while a draft exists).
export const VIEWS: Record<Exclude<View, 'discover' | 'editor'>, Loader<Record<string, never>>> = {
  ask: () => import('./ask/AskView.svelte'),
  search: () => import('./search/SearchView.svelte'),
  files: () => import('./library/FilesView.svelte'),
  document: () => import('./library/DocumentView.svelte'),
};

export interface EditorProps extends Record<string, unknown> {
  draft: Draft;
  hidden: boolean;
}
export const EDITOR: Loader<EditorProps> = () => import('./library/EditorView.svelte');

export interface SettingsDialogProps extends Record<string, unknown> {
  tab: string;
  onclose: () => void;
}
export const SETTINGS_DIALOG: Loader<SettingsDialogProps> = () => import('./settings/SettingsDialog.svelte');

export interface CloseProps extends Record<string, unknown> {
  onclose: () => void;
}
export const QUICK_SETUP_DIALOG: Loader<CloseProps> = () => import('./settings/QuickSetupDialog.svelte');
export const FOLDER_PICKER_DIALOG: Loader<CloseProps> = () => import('./library/FolderPickerDialog.svelte');

export interface ShareDialogProps extends Record<string, unknown> {
  // A share code to receive (taken from the clipboard), or empty.
  code: string;
  onclose: () => void;
}
export const SHARE_DIALOG: Loader<ShareDialogProps> = () => import('./sharing/ShareDialog.svelte');

// What the frame hosts for the ask view while any view is shown: the question events, the tool-approval
// dialog and Ctrl/Cmd+N.
export const ASK_HOST: Loader<Record<string, never>> = () => import('./ask/AskHost.svelte');

// The status of a note open in the editor, shown above it.
export interface NoteStatusProps extends Record<string, unknown> {
  path: string;
  body: string;
  hidden: boolean;
}
export const NOTE_STATUS_PANEL: Loader<NoteStatusProps> = () => import('./ask/NoteStatusPanel.svelte');
