// The editor's rules about its document: new drafts, the file name of a first save, which documents the
// rich editor may hold, notes, and what a finished save leaves behind.
import type { EditorDocument } from '../../../lib/frame/context';
import { path_within } from '../../../lib/frame/start';
import { sha256_hex } from '../../../lib/hash';
import type { Document, Draft } from '../../../lib/records';

export type { EditorDocument };

// The five keys "put_draft" takes, in its order.
export function draft_record(document: EditorDocument, body: string): Draft {
  return { path: document.path, name: document.name, body, hash: document.hash, is_new: document.is_new };
}

// A new document: its draft key is the folder shown in the file browser, "/.draft-" and a UUID.
export function new_draft(folder: string | null, name: string, uuid: string): EditorDocument {
  const base = folder ? folder.replace(/[\\/]+$/, '') : '';
  return { path: base ? `${base}/.draft-${uuid}` : `.draft-${uuid}`, name, body: '', hash: '', is_new: true };
}

// The folder part of a path (either separator), or '' for a bare name.
export function folder_of(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? path.slice(0, 1) : '';
}

export function name_of(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

// Where a new document is saved: the chosen folder, "/" and the file name.
export function save_target(folder: string, name: string): string {
  return `${folder.replace(/[\\/]+$/, '')}/${name}`;
}

const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

// The file name of a Markdown document as typed: trimmed, ".md" appended unless it ends so in any letter
// case; null when it is empty, holds \, /, : or NUL, or names a reserved device before its first dot.
export function markdown_file_name(typed: string): string | null {
  const name = typed.trim();
  if (name === '' || name === '.md' || /[\\/:\0]/.test(name)) return null;
  const full = /\.md$/i.test(name) ? name : `${name}.md`;
  const stem = full.split('.')[0] ?? '';
  if (RESERVED.test(stem)) return null;
  return full;
}

// Whether the rich editor may hold the document: Markdown files (new documents are Markdown). Other text
// is edited as it stands, in the source view only, so the Markdown writer never touches it.
export function rich_capable(document: Pick<EditorDocument, 'name' | 'is_new'>): boolean {
  return document.is_new || /\.(md|markdown|mdown|mkd|mdx)$/i.test(document.name);
}

// Whether the document can be saved: not opened read-only, and new (saved to a folder chosen then) or a file
// of one of the library's folders, the only places the service writes.
export function can_save(document: Pick<EditorDocument, 'path' | 'is_new' | 'read_only'>, roots: readonly { path: string }[]): boolean {
  if (document.read_only === true) return false;
  return document.is_new || roots.some((root) => path_within(document.path, root.path));
}

// Why a read document cannot be saved: a text the service showed with U+FFFD for bytes that are not UTF-8
// (its hash, of the file's own bytes, is not the hash of the text shown), where saving would write those
// characters in place of the file's bytes. Null when it can be saved.
export const NOT_UTF8_READ_ONLY = '此文件含有不是 UTF-8 的字节，保存会丢失这些字节，因此以只读方式打开';
export async function read_only_reason(document: Pick<Document, 'body' | 'hash'>): Promise<string | null> {
  if (!document.body.includes('\uFFFD')) return null;
  return (await sha256_hex(document.body)) === document.hash ? null : NOT_UTF8_READ_ONLY;
}

// A note file: optional U+FEFF, "---", optional CR, LF, then "nuv_note:".
export function is_note(text: string): boolean {
  return /^\uFEFF?---\r?\nnuv_note:/.test(text);
}

// The document as it stands after a save, in the editor's terms: no longer new, at the saved version.
export function saved_document(before: EditorDocument, saved: Document): EditorDocument {
  const next: EditorDocument = { path: saved.path, name: saved.name, body: saved.body, hash: saved.hash, is_new: false };
  if (saved.source_path !== undefined) next.source_path = saved.source_path;
  else if (before.source_path !== undefined && before.path === saved.path) next.source_path = before.source_path;
  return next;
}

// After a successful save, the stored draft is deleted when it was a new document's or when the editor
// still holds what was saved; an edit made while the save ran keeps it (with the new version's hash).
export function delete_draft_after_save(was_new: boolean, saved_body: string, current_body: string): boolean {
  return was_new || saved_body === current_body;
}
