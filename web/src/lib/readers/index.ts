// Which reader shows a document, and the readers themselves, each loaded on first use.

export type ReaderKind = 'markdown' | 'plain' | 'large' | 'image' | 'pdf';

// Texts from this size on are read by the large-document reader (and Markdown is then shown as text).
export const LARGE_TEXT = 1_000_000;

const MARKDOWN = /\.(?:md|markdown|mdown|mkd|mdx)$/i;
const IMAGE = /\.(?:png|jpe?g|gif|webp|bmp|svg|avif|tiff?|heic|heif)$/i;
const PDF = /\.pdf$/i;

export function is_image_name(name: string): boolean {
  return IMAGE.test(name);
}

// The reader of a file by its name and, for texts, the length of its text.
export function reader_kind(name: string, length = 0): ReaderKind {
  if (PDF.test(name)) return 'pdf';
  if (IMAGE.test(name)) return 'image';
  if (length >= LARGE_TEXT) return 'large';
  return MARKDOWN.test(name) ? 'markdown' : 'plain';
}

interface Readers {
  markdown: typeof import('./MarkdownReader.svelte').default;
  plain: typeof import('./PlainTextReader.svelte').default;
  large: typeof import('./LargeDocumentReader.svelte').default;
  image: typeof import('./ImageReader.svelte').default;
  pdf: typeof import('./PdfReader.svelte').default;
}

const LOADERS: { [K in ReaderKind]: () => Promise<{ default: Readers[K] }> } = {
  markdown: () => import('./MarkdownReader.svelte'),
  plain: () => import('./PlainTextReader.svelte'),
  large: () => import('./LargeDocumentReader.svelte'),
  image: () => import('./ImageReader.svelte'),
  pdf: () => import('./PdfReader.svelte'),
};

export async function load_reader<K extends ReaderKind>(kind: K): Promise<Readers[K]> {
  return (await LOADERS[kind]()).default;
}

export { passage_label, passage_of, type Passage, type SourceSpan } from './passage';
