// The index settings of a folder as the dialog shows and edits them.
import type { FileTypes, FolderIndexOptions } from '../../../lib/records';

export const FILE_TYPE_ROWS: readonly { key: keyof FileTypes; label: string; hint: string }[] = [
  { key: 'markdown', label: 'Markdown', hint: '.md · .markdown' },
  { key: 'text', label: '文本与文档', hint: '.txt · .rtf · .docx · .pptx · .xlsx · .odt · .epub · .chm · .pdf' },
  { key: 'code', label: '代码', hint: '.py · .js · .ts · .rs · .html · .css' },
  { key: 'config', label: '配置文件', hint: '.json · .yaml · .toml · .xml · .ini' },
];

// An explicit extension list, each with its dot, joined by " · ".
export function shown_extensions(extensions: readonly string[]): string {
  return extensions.map((e) => `.${e.replace(/^\./, '')}`).join(' · ');
}

// The options with one file type changed: an explicit extension list no longer applies once the user
// chooses file types, so it is left out.
export function options_with_type(options: FolderIndexOptions, key: keyof FileTypes, on: boolean): FolderIndexOptions {
  const { extensions: _dropped, ...rest } = options;
  return { ...rest, file_types: { ...options.file_types, [key]: on } };
}
