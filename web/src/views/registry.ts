// Where the frame finds each feature's views and dialogs. Each is loaded on first use (its own chunk), so the
// start page carries none of them; the frame mounts the views through `LazyMount`, opens the dialogs through
// the dialog host (`dialogs.open`), and never imports a feature. A feature added here changes no frame file.
import type { Component } from 'svelte';
import type { EditorDocument, PreviewTarget } from '../lib/frame/context';
import { lazy } from '../lib/frame/dialogs.svelte';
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
  draft: EditorDocument;
  hidden: boolean;
}
export const EDITOR: Loader<EditorProps> = () => import('./library/EditorView.svelte');

export interface SettingsDialogProps extends Record<string, unknown> {
  tab: string;
  onclose: () => void;
}
export const SETTINGS_DIALOG = lazy<SettingsDialogProps>(() => import('./settings/SettingsDialog.svelte'));

export interface CloseProps extends Record<string, unknown> {
  onclose: () => void;
}
export const QUICK_SETUP_DIALOG = lazy<CloseProps>(() => import('./settings/QuickSetupDialog.svelte'));
export interface FolderPickerProps extends Record<string, unknown> {
  // The tab it opens on ("folders" unless said).
  tab?: string;
  onclose: () => void;
}
export const FOLDER_PICKER_DIALOG = lazy<FolderPickerProps>(() => import('./library/FolderPickerDialog.svelte'));

export interface ShareDialogProps extends Record<string, unknown> {
  // A share code to receive (taken from the clipboard), or empty.
  code: string;
  // A folder or file of the library to share, or empty.
  path?: string;
  onclose: () => void;
}
export const SHARE_DIALOG = lazy<ShareDialogProps>(() => import('./sharing/ShareDialog.svelte'));

// The library's parts in the sidebar (the folder tree with the index status card) and the library's own
// dialogs (index settings, index history, removal confirmation), hosted by the frame.
export const LIBRARY_SIDEBAR: Loader<Record<string, never>> = () => import('./library/files/LibrarySidebar.svelte');
export const LIBRARY_DIALOGS: Loader<Record<string, never>> = () => import('./library/files/LibraryDialogs.svelte');
export interface FilePreviewProps extends Record<string, unknown> {
  target: PreviewTarget;
  onclose: () => void;
}
export const FILE_PREVIEW_DIALOG = lazy<FilePreviewProps>(() => import('./library/FilePreviewDialog.svelte'));
export const DOCLING_DIALOG = lazy<CloseProps>(() => import('./library/DoclingDialog.svelte'));
// What the frame hosts for the ask view while any view is shown: the question events, the tool-approval
// dialog and Ctrl/Cmd+N.
export const ASK_HOST: Loader<Record<string, never>> = () => import('./ask/AskHost.svelte');

// The status of a note open in the editor, shown above it (the editor recognises the note by its text).
export interface NoteStatusProps extends Record<string, unknown> {
  path: string;
  body: string;
  hidden: boolean;
}
export const NOTE_STATUS_PANEL: Loader<NoteStatusProps> = () => import('./ask/NoteStatusPanel.svelte');

// Publishing and discover: the discover view (kept mounted once opened), the publish dialog of a folder (the
// frame's publish path), and the periodic synchronisation of the site records that the start load begins.
export interface DiscoverProps extends Record<string, unknown> {
  url: string;
  hidden: boolean;
}
export const DISCOVER_VIEW: Loader<DiscoverProps> = () => import('./discover/DiscoverView.svelte');
export interface PublishDialogProps extends Record<string, unknown> {
  path: string;
  onclose: () => void;
}
export const PUBLISH_DIALOG = lazy<PublishDialogProps>(() => import('./publishing/PublishDialog.svelte'));
export const SITE_SYNC = () => import('./publishing/sync');
// Sharing: a share code found in the clipboard when the desktop window takes the focus opens the share dialog.
export const SHARE_CLIPBOARD = () => import('./sharing/clipboard');
// The main window's update notice (desktop): the automatic update checks and a newer release offered.
export const UPDATE_NOTICE: Loader<Record<string, never>> = () => import('./updates/UpdateNotice.svelte');

// Fetches what a start shows as soon as its settings are read (the start view, the library's sidebar part
// and dialogs, the ask view's host, in the desktop the update notice) while the settings are still on their
// way, so that none of them waits for them; a load that fails here is tried again where it is mounted.
export function preload_start(view: string, desktop: boolean): void {
  const loaders: Array<() => Promise<unknown>> = [LIBRARY_SIDEBAR, ASK_HOST, LIBRARY_DIALOGS];
  if (desktop) loaders.push(UPDATE_NOTICE);
  if (Object.hasOwn(VIEWS, view)) loaders.unshift(VIEWS[view as keyof typeof VIEWS]);
  for (const load of loaders) load().catch(() => undefined);
}
