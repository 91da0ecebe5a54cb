// What the library's menus, the folder tree and the library browser do: one place for each action, shared by
// every part that offers it.
import { get, writable } from 'svelte/store';
import * as commands from '../../../lib/commands';
import type { FrameContext } from '../../../lib/frame/context';
import type { MenuEntry } from '../../../lib/frame/context_menu';
import { failure_text, t } from '../../../lib/i18n';
import { is_indexed_file } from '../../../lib/frame/start';
import { browser_mode } from '../../../lib/mode';
import { choose_files } from '../../../lib/transport';
import type { Entry } from '../../../lib/records';
import { type IndexState } from './listing';
import { base_name } from '../../../lib/paths';
import { action_label, DANGER, menu_actions, type Action } from './menus';
import * as stores from '../../../lib/stores';

// The library's dialogs, hosted once by the frame (LibraryDialogs.svelte).
export type LibraryDialog =
  | { kind: 'index_settings'; path: string }
  | { kind: 'index_history' }
  | { kind: 'remove'; paths: string[] };
export const library_dialog = writable<LibraryDialog | null>(null);

export const is_mac = typeof navigator !== 'undefined' && /mac/i.test(navigator.platform);

export interface Target {
  path: string;
  name: string;
  directory: boolean;
  root: boolean;
  state: IndexState;
  // A converted document's source file, for reindexing.
  source_path?: string | undefined;
}

export function target_of(entry: Entry, roots: readonly { path: string }[], state: IndexState, source_path?: string): Target {
  return {
    path: entry.path,
    name: entry.name,
    directory: entry.directory,
    root: roots.some((r) => r.path === entry.path),
    state,
    source_path,
  };
}

// Opens a folder in the library browser, or a file in the document view (which reads it). Leaving an unsaved draft asks first.
export async function open_target(frame: FrameContext, target: Pick<Target, 'path' | 'name' | 'directory'>): Promise<void> {
  if (target.directory) {
    if (!(await stores.drafts.confirm_unsaved())) return;
    stores.library.select(target.path);
    await frame.switch_view('files');
    return;
  }
  if (!(await stores.drafts.confirm_unsaved())) return;
  await frame.show_document({ path: target.path, name: target.name || base_name(target.path), indexed: is_indexed_file(stores.library.files, target.path) });
}

async function import_into(frame: FrameContext, folder: string): Promise<void> {
  const paths = await choose_files(get(t)('添加文件'));
  if (paths.length === 0) return;
  const added = await commands.import_files({ root: folder, paths });
  frame.show_notice('已添加 {value0} 个文件', undefined, { value0: added.length });
  await stores.reload_library();
}

export async function run_action(frame: FrameContext, action: Action, target: Target): Promise<void> {
  try {
    switch (action) {
      case 'open':
        return await open_target(frame, target);
      case 'open_original':
        return void (await commands.open_source_file({ path: target.source_path ?? target.path }));
      case 'reveal':
        return void (await commands.reveal_path({ path: target.path }));
      case 'share':
        return frame.open_share(target.path);
      case 'publish':
        return frame.open_publish(target.path);
      case 'import_files':
        return await import_into(frame, target.path);
      case 'reindex_file':
        await commands.reindex_file({ path: target.source_path ?? target.path });
        frame.show_notice('已开始重新索引');
        return await stores.reload_library();
      case 'index_settings':
        library_dialog.set({ kind: 'index_settings', path: target.path });
        return;
      case 'remove_folder':
        library_dialog.set({ kind: 'remove', paths: [target.path] });
        return;
      case 'remove_file':
        await commands.remove_indexed_file({ path: target.path });
        frame.show_notice('已从知识库移除文件，原文件保留', () => void run_action(frame, 'restore_file', { ...target, state: 'removed' }));
        return await stores.reload_library();
      case 'restore_file':
        await commands.restore_removed_file({ path: target.path });
        frame.show_notice('已恢复文件');
        return await stores.reload_library();
    }
  } catch (error) {
    frame.show_notice(failure_text(error));
  }
}

export function menu_entries(frame: FrameContext, target: Target): MenuEntry[] {
  return menu_actions(browser_mode ? 'browser' : 'desktop', target).map((action) => {
    const entry: MenuEntry = { label: action_label(action, is_mac), run: () => void run_action(frame, action, target) };
    if (DANGER.has(action)) entry.danger = true;
    return entry;
  });
}

export function dialog_open(): boolean {
  return get(library_dialog) !== null;
}
