// The question box's helpers: which files are photos and how many may still be attached, and the "@"
// mention list.
import type { FileInfo } from '../../lib/records';

export const MAX_PHOTOS = 4;
export const MAX_PHOTO_BYTES = 20 * 1024 * 1024;
export const PHOTO_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'tif', 'tiff', 'heic', 'heif'] as const;

export function is_photo(name: string, type = ''): boolean {
  if (type.startsWith('image/')) return true;
  const dot = name.lastIndexOf('.');
  return dot >= 0 && (PHOTO_EXTENSIONS as readonly string[]).includes(name.slice(dot + 1).toLowerCase());
}

// How many of `offered` photos may be attached next to `attached` and `uploading` ones, and whether some
// were dropped (the notice "每轮最多附加 4 张照片").
export function photo_room(attached: number, uploading: number, offered: number): { take: number; dropped: boolean } {
  const room = Math.max(0, MAX_PHOTOS - attached - uploading);
  return { take: Math.min(room, offered), dropped: offered > room };
}

export function photo_too_large(bytes: number): boolean {
  return bytes > MAX_PHOTO_BYTES;
}

const MENTION = /(?:^|\s)@([^@\n]*)$/;

// The filter of the mention list for the text before the caret, or null when no list opens.
export function mention_filter(before_caret: string): string | null {
  const match = MENTION.exec(before_caret);
  return match ? (match[1] as string) : null;
}

export const MENTION_LIMIT = 20;

export function mention_options(files: readonly FileInfo[], references: readonly string[], filter: string): FileInfo[] {
  const needle = filter.toLowerCase();
  const taken = new Set(references);
  const options: FileInfo[] = [];
  for (const file of files) {
    if (taken.has(file.path)) continue;
    if (!file.name.toLowerCase().includes(needle) && !file.path.toLowerCase().includes(needle)) continue;
    options.push(file);
    if (options.length === MENTION_LIMIT) break;
  }
  return options;
}

// The box after referencing a file: the "@" and its filter removed, the caret where the "@" stood. The
// "@" stands at the start or after white space, so a blank that followed the filter would now stand
// beside that one: it goes with the mention.
export function remove_mention(text: string, caret: number): { text: string; caret: number } {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf('@');
  if (at < 0) return { text, caret };
  let rest = text.slice(caret);
  if (ends_in_blank(text.slice(0, at)) && /^[ \t]/.test(rest)) rest = rest.slice(1);
  return { text: text.slice(0, at) + rest, caret: at };
}

// Whether the box ends where a typed blank would be a second one: at its start or after white space.
export function ends_in_blank(before_caret: string): boolean {
  return before_caret === '' || /\s$/.test(before_caret);
}

// Conversation search: every term in the lower-cased title, a line feed and the content.
export function conversation_content(conversation: { messages: { question: string; answer: string }[] }): string {
  return conversation.messages.map((m) => `${m.question}\n${m.answer}`).join('\n');
}

export function search_terms(text: string, locale?: string): string[] {
  return text.trim().toLocaleLowerCase(locale).split(/\s+/).filter(Boolean);
}

export function conversation_matches(title: string, content: string, terms: readonly string[], locale?: string): boolean {
  const haystack = `${title}\n${content}`.toLocaleLowerCase(locale);
  return terms.every((term) => haystack.includes(term));
}

export function search_snippet(content: string, terms: readonly string[], locale?: string): string {
  const first = terms[0];
  const found = first ? content.toLocaleLowerCase(locale).indexOf(first) : -1;
  const start = found < 0 ? 0 : Math.max(0, found - 32);
  const piece = content.slice(start, start + 140);
  return `${start > 0 ? '…' : ''}${piece.replace(/\s+/g, ' ')}${start + 140 < content.length ? '…' : ''}`;
}
