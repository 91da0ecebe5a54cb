// The menus of the library's files and folders, for each mode: the desktop offers sharing, publishing a
// folder, adding files, opening the original and showing it in the file manager; a browser page offers none
// of these, and there only files can be removed from the knowledge base ("remove_indexed_file") and brought
// back ("restore_removed_file").
import type { IndexState } from './listing';

export type Mode = 'desktop' | 'browser';

export type Action =
  | 'open'
  | 'open_original'
  | 'reveal'
  | 'share'
  | 'publish'
  | 'import_files'
  | 'reindex_file'
  | 'index_settings'
  | 'remove_folder'
  | 'remove_file'
  | 'restore_file';

export interface MenuTarget {
  directory: boolean;
  // An indexed folder itself (a root of the knowledge base).
  root: boolean;
  state: IndexState;
  name: string;
}

function markdown(name: string): boolean {
  return /\.(md|markdown)$/i.test(name);
}

export function menu_actions(mode: Mode, target: MenuTarget): Action[] {
  if (mode === 'browser') {
    if (target.directory) return ['open'];
    return ['open', target.state === 'removed' ? 'restore_file' : 'remove_file'];
  }
  if (!target.directory) {
    const actions: Action[] = ['open', 'open_original', 'reveal'];
    if (markdown(target.name)) actions.push('share');
    if (target.state !== 'removed') actions.push('reindex_file');
    return actions;
  }
  const actions: Action[] = ['open', 'import_files', 'share', 'publish', 'reveal'];
  if (target.root) actions.push('index_settings', 'remove_folder');
  return actions;
}

export function action_label(action: Action, mac: boolean): string {
  switch (action) {
    case 'open':
      return '打开';
    case 'open_original':
      return '打开原文件';
    case 'reveal':
      return mac ? '在 Finder 中打开' : '在文件资源管理器中打开';
    case 'share':
      return '分享';
    case 'publish':
      return '发布到网站';
    case 'import_files':
      return '添加文件';
    case 'reindex_file':
      return '重新索引';
    case 'index_settings':
      return '索引设置';
    case 'remove_folder':
      return '移除文件夹';
    case 'remove_file':
      return '从知识库移除';
    case 'restore_file':
      return '恢复到知识库';
  }
}

export const DANGER: ReadonlySet<Action> = new Set<Action>(['remove_folder', 'remove_file']);
