// The four kinds of files a folder indexes, as the options offer them, with the extensions each stands for.
import type { FileTypesInput } from '../../../lib/records';

export const FILE_KINDS: readonly { key: keyof FileTypesInput; label: string; extensions: string }[] = [
  { key: 'markdown', label: 'Markdown', extensions: '.md · .markdown' },
  { key: 'text', label: '文本与文档', extensions: '.txt · .rtf · .docx · .pptx · .xlsx · .odt · .epub · .chm · .pdf' },
  { key: 'code', label: '代码', extensions: '.py · .js · .ts · .rs · .html · .css' },
  { key: 'config', label: '配置文件', extensions: '.json · .yaml · .toml · .xml · .ini' },
];

// An explicit extension list as shown: each with its dot, joined by " · ".
export function extensions_text(extensions: readonly string[]): string {
  return extensions.map((extension) => `.${extension.replace(/^\./, '')}`).join(' · ');
}
