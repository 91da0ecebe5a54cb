// What the document view and the file preview show for a file, decided from its name, whether the index
// holds its text, and the window it is shown in.
import { media_kind, type MediaKind } from '../../../lib/media/kind';
import { is_image_name, LARGE_TEXT, reader_kind, type ReaderKind } from '../../../lib/readers';

export type FileContent =
  | { kind: 'pdf' }
  | { kind: 'image' }
  | { kind: 'media'; media: MediaKind }
  // A text: the indexed one through "read_document", else the service's preview text.
  | { kind: 'text'; indexed: boolean };

const PDF = /\.pdf$/i;

// The file preview dialog: the PDF pages for a .pdf in the desktop window; the player for a media file the
// index has no text of; otherwise the image or the text.
export function preview_content(name: string, indexed: boolean, browser: boolean): FileContent {
  if (PDF.test(name) && !browser) return { kind: 'pdf' };
  const media = media_kind(name);
  if (!indexed && media && !browser) return { kind: 'media', media };
  if (is_image_name(name)) return { kind: 'image' };
  return { kind: 'text', indexed };
}

// The document view: the PDF pages and images as the preview shows them, every other file as its text
// (the indexed text of an indexed file; a media file's transcript is its text).
export function document_content(name: string, indexed: boolean, browser: boolean): FileContent {
  const content = preview_content(name, true, browser);
  return content.kind === 'text' ? { kind: 'text', indexed } : content;
}

// The reader of a text that was read: Markdown and plain by the name, the large reader from its size on.
export function text_reader(name: string, text: string): Exclude<ReaderKind, 'image' | 'pdf'> {
  const kind = reader_kind(name, text.length);
  if (kind !== 'image' && kind !== 'pdf') return kind;
  return text.length >= LARGE_TEXT ? 'large' : 'plain';
}

// A file the document view shows again after the library changed: the note appears when the service's
// fingerprint of the text is no longer the one shown.
export function changed_since(shown: string | null, current: string | null): boolean {
  return shown !== null && current !== null && shown !== current;
}

