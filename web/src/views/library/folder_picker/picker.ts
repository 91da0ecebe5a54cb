// The folder picker's rules: how a path the native side answers is shown, the labels of the quick
// locations, and the options a new folder is added with.
import type { FolderIndexOptionsInput, Location } from '../../../lib/records';

// A canonical path as the user reads it: without the extended-length prefix ("\\?\C:\x" is "C:\x",
// "\\?\UNC\server\share" is "\\server\share"). The path itself is always sent back as it came.
export function display_path(path: string): string {
  if (path.startsWith('\\\\?\\UNC\\')) return `\\\\${path.slice(8)}`;
  if (path.startsWith('\\\\?\\')) return path.slice(4);
  return path;
}

const PLACE_LABELS: Record<string, string> = {
  home: '个人文件夹',
  desktop: '桌面',
  documents: '文稿',
  downloads: '下载',
};

const VOLUME_LABELS: Record<string, string> = {
  fixed: '本地磁盘（{value0}）',
  removable: '可移动磁盘（{value0}）',
  network: '网络驱动器（{value0}）',
  optical: '光盘驱动器（{value0}）',
};

// The key of a location's label (to be translated) and the values it is filled with: places by their kind;
// volumes by their name, else by their kind, each followed by the drive root.
export function location_label(location: Location): { key: string; values?: Record<string, string> } {
  const place = PLACE_LABELS[location.kind];
  if (place) return { key: place };
  const shown = display_path(location.path);
  const root = shown.replace(/[\\/]+$/, '') || shown;
  const name = location.name?.trim() ? location.name : null;
  if (name) return { key: '{value0}（{value1}）', values: { value0: name, value1: root } };
  return { key: VOLUME_LABELS[location.kind] ?? '本地磁盘（{value0}）', values: { value0: root } };
}

// A new folder starts from Markdown and texts on, code and configuration off, no conversion.
export function default_index_options(): FolderIndexOptionsInput {
  return { file_types: { markdown: true, text: true, code: false, config: false }, convert_other_formats: false };
}

// Whether a listed folder is already in the knowledge base (same path, or the path as shown).
export function already_added(path: string, roots: readonly { path: string }[]): boolean {
  const shown = display_path(path);
  return roots.some((root) => root.path === path || display_path(root.path) === shown);
}
