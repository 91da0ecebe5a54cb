// Paths, names and bytes of a note conversion: what every converter shares, and the plan of what to write
// into an import folder that may already hold an earlier import.
import type { ExistingFile, PlannedWrite } from '../views/imports/notes/messages';

export interface OutputFile {
  // Relative to the import folder, "/" between parts.
  path: string;
  bytes: Uint8Array;
}

export type { ExistingFile, PlannedWrite } from '../views/imports/notes/messages';

const encoder = new TextEncoder();
export const utf8 = (text: string): Uint8Array => encoder.encode(text);
export const text_of = (bytes: Uint8Array): string => new TextDecoder('utf-8').decode(bytes);

export function to_base64(bytes: Uint8Array): string {
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

export function from_base64(text: string): Uint8Array {
  const binary = atob(text.replace(/\s+/g, ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// A note title as one file or folder name that every desktop file system takes: no separators, reserved
// characters or control characters, no trailing dots or spaces, at most 120 characters.
export function safe_name(title: string, fallback = 'Untitled'): string {
  let name = title
    .replace(/[\u0000-\u001f\u007f]/g, ' ')
    .replace(/[\\/:*?"<>|]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  if (name.length > 120) name = name.slice(0, 120).trim();
  name = name.replace(/[. ]+$/, '');
  if (name === '' || /^\.+$/.test(name)) return fallback;
  if (/^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i.test(name)) return `${name}_`;
  return name;
}

export function split_extension(name: string): [string, string] {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return [name, ''];
  return [name.slice(0, dot), name.slice(dot)];
}

export function dirname(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

export function join_path(...parts: string[]): string {
  return normalise(parts.filter((part) => part !== '').join('/'));
}

// Resolves "." and ".." parts; parts above the top are dropped.
export function normalise(path: string): string {
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') out.pop();
    else out.push(part);
  }
  return out.join('/');
}

// The link from a file in `from_dir` to `target`, both relative to the import folder, written so that
// Markdown reads it (each part percent-encoded where it must be).
export function relative_link(from_dir: string, target: string): string {
  const from = from_dir === '' ? [] : from_dir.split('/');
  const to = target.split('/');
  let common = 0;
  while (common < from.length && common < to.length - 1 && from[common] === to[common]) common++;
  const parts = [...from.slice(common).map(() => '..'), ...to.slice(common)];
  return parts.map((part) => encodeURIComponent(part).replace(/%2C/g, ',')).join('/');
}

// Gives each path of one conversion a name of its own: a second "Trip.md" in a folder becomes "Trip 1.md".
export class NameBook {
  private taken = new Set<string>();

  claim(path: string): string {
    const dir = dirname(path);
    const [stem, extension] = split_extension(path.slice(dir === '' ? 0 : dir.length + 1));
    let candidate = path;
    for (let n = 1; this.taken.has(candidate.toLowerCase()); n++) {
      candidate = join_path(dir, `${stem} ${n}${extension}`);
    }
    this.taken.add(candidate.toLowerCase());
    return candidate;
  }
}

function same_bytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// What to write for a conversion into a folder that already holds `existing`: a file already there with the
// same bytes is skipped (an earlier import of the same note); a file whose name is taken by other contents
// is written beside it under the next free name ("Trip 1.md"), so nothing in the folder is ever replaced.
// Links inside the converted notes keep pointing at the names the converter chose; a renamed attachment is
// rare enough (the same name with other bytes) that its notes point at the older copy.
export function plan_writes(existing: readonly ExistingFile[], files: readonly OutputFile[]): PlannedWrite[] {
  const present = new Map<string, Uint8Array>();
  const taken = new Set<string>();
  for (const file of existing) {
    present.set(file.path, from_base64(file.data));
    taken.add(file.path.toLowerCase());
  }
  const writes: PlannedWrite[] = [];
  for (const file of files) {
    const before = present.get(file.path);
    if (before && same_bytes(before, file.bytes)) continue;
    let path = file.path;
    if (taken.has(path.toLowerCase())) {
      const dir = dirname(path);
      const [stem, extension] = split_extension(path.slice(dir === '' ? 0 : dir.length + 1));
      let n = 1;
      for (;;) {
        path = join_path(dir, `${stem} ${n}${extension}`);
        const there = present.get(path);
        if (there && same_bytes(there, file.bytes)) {
          path = '';
          break;
        }
        if (!taken.has(path.toLowerCase())) break;
        n++;
      }
      if (path === '') continue;
    }
    taken.add(path.toLowerCase());
    writes.push({ path, data: to_base64(file.bytes) });
  }
  return writes;
}

// YAML front matter of a note: each value a string (double-quoted, JSON escaping is valid YAML), a list of
// strings, or a boolean; empty values are left out.
export function front_matter(fields: Record<string, string | string[] | boolean | undefined>): string {
  const lines: string[] = [];
  for (const [name, value] of Object.entries(fields)) {
    // A key of letters, digits, "_", "-" and inner spaces is written bare; any other (a Notion property
    // named "Due: soon" or "#tag") is quoted.
    const key = /^[\p{L}\p{N}_](?:[\p{L}\p{N}_ -]*[\p{L}\p{N}_-])?$/u.test(name) ? name : JSON.stringify(name);
    if (value === undefined || value === '' || value === false || (Array.isArray(value) && value.length === 0)) continue;
    if (Array.isArray(value)) {
      lines.push(`${key}:`);
      for (const item of value) lines.push(`  - ${JSON.stringify(item)}`);
    } else if (typeof value === 'boolean') {
      lines.push(`${key}: true`);
    } else {
      lines.push(`${key}: ${JSON.stringify(value)}`);
    }
  }
  return lines.length ? `---\n${lines.join('\n')}\n---\n\n` : '';
}
