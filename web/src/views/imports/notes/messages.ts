// The messages between the note-import dialog and its converter frame. The frame is sandboxed without
// "allow-same-origin": its origin is opaque, so its messages arrive with the origin "null", and the dialog can
// post to it only with the target origin "*". The frame has no bridge; the dialog hands it the export and
// what the import folder already holds, and it answers with the files to write. Everything the dialog takes
// from it is checked here: the sender must be the frame's own window, every message must have its exact
// form, and every path must stay inside the import folder (the rule the native side applies as well).

export type NoteSource = 'notion' | 'evernote' | 'keep' | 'apple';
export const NOTE_SOURCE_IDS: readonly NoteSource[] = ['notion', 'evernote', 'keep', 'apple'];

// The frame's script listens (frame → dialog).
export const READY = 'nuv-notes-ready';
// A conversion to run (dialog → frame).
export const CONVERT = 'nuv-notes-convert';
// How far a conversion is, what it produced, or why it failed (frame → dialog).
export const PROGRESS = 'nuv-notes-progress';
export const RESULT = 'nuv-notes-result';
export const FAILED = 'nuv-notes-failed';

export interface ExistingFile {
  // Relative to the import folder, "/" between parts.
  path: string;
  // Base64.
  data: string;
}

export interface PlannedWrite {
  path: string;
  data: string;
}

export interface Issue {
  name: string;
  reason: string;
}

export interface ConvertRequest {
  type: typeof CONVERT;
  run: number;
  source: NoteSource;
  inputs: { name: string; bytes: ArrayBuffer }[];
  existing: ExistingFile[];
}

export interface ConversionResult {
  notes: number;
  // Converted files already in the import folder with the same bytes.
  skipped: number;
  issues: Issue[];
  writes: PlannedWrite[];
}

export type ConverterMessage =
  | { type: typeof READY }
  | { type: typeof PROGRESS; run: number; done: number; total: number }
  | ({ type: typeof RESULT; run: number } & ConversionResult)
  | { type: typeof FAILED; run: number; message: string };

// Texts from the frame are cut: it has no business sending more.
export const MAX_TEXT = 4096;

type Check = (value: unknown) => boolean;

const is_count: Check = (value) => typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
const is_run: Check = (value) => is_count(value) && (value as number) > 0;
const is_text: Check = (value) => typeof value === 'string';
const is_short_text: Check = (value) => typeof value === 'string' && value.length <= MAX_TEXT;
// Standard Base64 with its padding; the native side decodes it strictly.
const is_base64: Check = (value) => typeof value === 'string' && value.length % 4 === 0 && /^[A-Za-z0-9+/]*={0,2}$/.test(value);

// A plain object with exactly these members, each passing its check.
function exact(value: unknown, members: Record<string, Check>): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value);
  if (prototype !== Object.prototype && prototype !== null) return false;
  const keys = Object.keys(value);
  if (keys.length !== Object.keys(members).length) return false;
  const record = value as Record<string, unknown>;
  return keys.every((key) => Object.hasOwn(members, key) && members[key]!(record[key]));
}

const list_of =
  (members: Record<string, Check>): Check =>
  (value) =>
    Array.isArray(value) && value.every((item) => exact(item, members));

const FRAME_FORMS: Record<string, Record<string, Check>> = {
  [READY]: { type: is_text },
  [PROGRESS]: { type: is_text, run: is_run, done: is_count, total: is_count },
  [RESULT]: {
    type: is_text,
    run: is_run,
    notes: is_count,
    skipped: is_count,
    issues: list_of({ name: is_short_text, reason: is_short_text }),
    writes: list_of({ path: is_text, data: is_base64 }),
  },
  [FAILED]: { type: is_text, run: is_run, message: is_text },
};

// The frame's message, or null when it is none: from another window, of another origin than an opaque one,
// or of no known form.
export function converter_message(event: Pick<MessageEvent, 'data' | 'origin' | 'source'>, frame: Window | null): ConverterMessage | null {
  if (frame === null || event.source !== frame || event.origin !== 'null') return null;
  const data: unknown = event.data;
  if (data === null || typeof data !== 'object') return null;
  const type = (data as { type?: unknown }).type;
  if (typeof type !== 'string' || !Object.hasOwn(FRAME_FORMS, type) || !exact(data, FRAME_FORMS[type]!)) return null;
  const message = data as ConverterMessage;
  if (message.type === PROGRESS && message.done > message.total) return null;
  if (message.type === FAILED) return { ...message, message: message.message.slice(0, MAX_TEXT) };
  return message;
}

const REQUEST_FORM: Record<string, Check> = {
  type: (value) => value === CONVERT,
  run: is_run,
  source: (value) => NOTE_SOURCE_IDS.includes(value as NoteSource),
  inputs: list_of({ name: is_text, bytes: (value) => value instanceof ArrayBuffer }),
  existing: list_of({ path: is_text, data: is_base64 }),
};

// The dialog's request as the frame takes it, or null.
export function convert_request(data: unknown): ConvertRequest | null {
  return exact(data, REQUEST_FORM) ? (data as unknown as ConvertRequest) : null;
}

// Whether a path that the converter names stays inside the import folder: not empty, no root, no drive, no
// "." at its start and no ".." anywhere ("/" and "\" both separate; empty and inner "." parts are dropped).
export function is_relative_import_path(path: string): boolean {
  if (path === '' || path.startsWith('/') || path.startsWith('\\')) return false;
  let first = true;
  let named = false;
  for (const part of path.split(/[/\\]/)) {
    if (part === '') continue;
    if (first && /^[A-Za-z]:/.test(part)) return false;
    if (part === '..') return false;
    if (part === '.') {
      if (first) return false;
      continue;
    }
    first = false;
    named = true;
  }
  return named;
}
