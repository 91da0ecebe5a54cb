// The note converters: a Notion export (.zip of HTML pages, or of Markdown and CSV), Evernote notebooks
// (.enex) and a Google Keep export from Google Takeout (.zip) become Markdown notes with their attachments,
// as files relative to the import folder. They run in the converter frame on the export's bytes, which the
// note-import dialog hands over; the dialog stages what they produce and the native side commits it.
import { unzipSync } from 'fflate';
import SparkMD5 from 'spark-md5';
import { front_matter, join_path, dirname, NameBook, normalise, relative_link, safe_name, split_extension, text_of, utf8, type OutputFile } from './files';
import { html_to_markdown, parse_html } from './markdown';
import type { NoteSource } from '../views/imports/notes/messages';

export const TEXT_APPLE_UNSUPPORTED = 'Apple Notes 导入仅支持 macOS';

export interface InputFile {
  name: string;
  bytes: Uint8Array;
}

export interface Conversion {
  files: OutputFile[];
  notes: number;
  // Entries that could not be converted, by name, with the reason.
  issues: { name: string; reason: string }[];
}

export type Progress = (done: number, total: number) => void;

// The messages a conversion can end with.
export const TEXT_NOT_ZIP = '所选文件不是 ZIP 压缩包';
export const TEXT_NOT_ENEX = '所选文件不是 Evernote 导出文件（.enex）';
export const TEXT_NO_NOTES = '导出文件中没有找到笔记';

export async function convert_notes(source: NoteSource, inputs: readonly InputFile[], progress: Progress = () => undefined): Promise<Conversion> {
  switch (source) {
    case 'notion':
      return convert_notion(inputs, progress);
    case 'evernote':
      return convert_evernote(inputs, progress);
    case 'keep':
      return convert_keep(inputs, progress);
    case 'apple':
      // Only a macOS build opens an Apple Notes session; this one is refused when it is prepared.
      throw TEXT_APPLE_UNSUPPORTED;
  }
}

// --- zip archives -------------------------------------------------------------------------------------------

// Every file of an archive by its path; archives inside it (Notion splits large exports into parts) are
// opened in place.
function unzip_all(bytes: Uint8Array, prefix = ''): Map<string, Uint8Array> {
  let entries: Record<string, Uint8Array>;
  try {
    entries = unzipSync(bytes);
  } catch {
    throw TEXT_NOT_ZIP;
  }
  const files = new Map<string, Uint8Array>();
  for (const [name, data] of Object.entries(entries)) {
    if (name.endsWith('/') || name.startsWith('__MACOSX/')) continue;
    const path = normalise(prefix + name.replace(/\\/g, '/'));
    if (/\.zip$/i.test(path)) {
      try {
        for (const [inner, content] of unzip_all(data, `${dirname(path)}/`)) files.set(inner, content);
        continue;
      } catch {
        // Not an archive after all: keep it as a file.
      }
    }
    if (path !== '') files.set(path, data);
  }
  return files;
}

const yield_now = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// --- Notion -------------------------------------------------------------------------------------------------

// Notion ends every page's file and folder name with its 32-digit id ("Trip 0123…cdef.html").
const NOTION_ID = /\s+[0-9a-f]{32}$/i;

function notion_part(part: string): string {
  const [stem, extension] = split_extension(part);
  const bare = stem.replace(NOTION_ID, '');
  return bare === stem ? part : `${safe_name(bare)}${extension}`;
}

export function notion_path(path: string): string {
  return path
    .split('/')
    .map((part) => notion_part(part))
    .join('/');
}

function href_target(from_dir: string, href: string): string | null {
  if (href === '' || href.startsWith('#') || /^[a-z][a-z0-9+.-]*:/i.test(href) || href.startsWith('//')) return null;
  let path = href.split('#')[0]!.split('?')[0]!;
  try {
    path = decodeURIComponent(path);
  } catch {
    // Left as written.
  }
  return normalise(join_path(from_dir, path));
}

async function convert_notion(inputs: readonly InputFile[], progress: Progress): Promise<Conversion> {
  const archive = new Map<string, Uint8Array>();
  for (const input of inputs) for (const [path, data] of unzip_all(input.bytes)) archive.set(path, data);
  const names = new NameBook();
  // Where each file of the export goes: pages become Markdown notes, the rest keeps its place.
  const target = new Map<string, string>();
  for (const path of archive.keys()) {
    const renamed = notion_path(path);
    target.set(path, names.claim(/\.html?$/i.test(renamed) ? renamed.replace(/\.html?$/i, '.md') : renamed));
  }
  const result: Conversion = { files: [], notes: 0, issues: [] };
  let done = 0;
  for (const [path, data] of archive) {
    const out = target.get(path)!;
    if (/\.html?$/i.test(path)) {
      try {
        result.files.push({ path: out, bytes: utf8(notion_page(text_of(data), dirname(path), dirname(out), target)) });
        result.notes++;
      } catch (error) {
        result.issues.push({ name: path, reason: String(error) });
      }
    } else if (/\.md$/i.test(path)) {
      result.notes++;
      result.files.push({ path: out, bytes: utf8(notion_markdown(text_of(data), dirname(path), dirname(out), target)) });
    } else {
      result.files.push({ path: out, bytes: data });
    }
    progress(++done, archive.size);
    if (done % 50 === 0) await yield_now();
  }
  if (result.notes === 0) throw TEXT_NO_NOTES;
  return result;
}

// A page of a Markdown export: its links and images into the export point at where those files go.
function notion_markdown(markdown: string, from_dir: string, out_dir: string, target: Map<string, string>): string {
  return markdown.replace(/(\]\()([^)\s]+)(\))/g, (whole, open: string, href: string, close: string) => {
    const source = href_target(from_dir, href);
    const moved = source === null ? undefined : target.get(source);
    return moved ? `${open}${relative_link(out_dir, moved)}${close}` : whole;
  });
}

function notion_page(html: string, from_dir: string, out_dir: string, target: Map<string, string>): string {
  const page = parse_html(html);
  const title = (page.querySelector('.page-title')?.textContent ?? page.title ?? '').trim();
  const fields: Record<string, string> = {};
  if (title) fields.title = title;
  for (const row of page.querySelectorAll('table.properties tr')) {
    const key = row.querySelector('th')?.textContent?.trim();
    const value = row.querySelector('td')?.textContent?.replace(/\s+/g, ' ').trim();
    if (key && value && !Object.hasOwn(fields, key)) fields[key] = value;
  }
  const body = (page.querySelector('.page-body') ?? page.body) as HTMLElement;
  // Links and images into the export point at where those files go.
  for (const element of body.querySelectorAll<HTMLElement>('a[href], img[src]')) {
    const attribute = element.tagName === 'A' ? 'href' : 'src';
    const source = href_target(from_dir, element.getAttribute(attribute) ?? '');
    const moved = source === null ? undefined : target.get(source);
    if (moved) element.setAttribute(attribute, relative_link(out_dir, moved));
  }
  const markdown = html_to_markdown(body);
  return `${front_matter(fields)}${markdown}\n`;
}

// --- Evernote -----------------------------------------------------------------------------------------------

function hex_md5(bytes: Uint8Array): string {
  return SparkMD5.ArrayBuffer.hash(bytes.slice().buffer);
}

// Evernote's times ("20240131T083000Z") in ISO form.
export function enex_time(text: string | null | undefined): string | undefined {
  const match = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec((text ?? '').trim());
  return match ? `${match[1]}-${match[2]}-${match[3]}T${match[4]}:${match[5]}:${match[6]}Z` : undefined;
}

function decode_base64(text: string): Uint8Array {
  const binary = atob(text.replace(/\s+/g, ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const MIME_EXTENSIONS: Record<string, string> = {
  'image/png': '.png',
  'image/jpeg': '.jpg',
  'image/gif': '.gif',
  'image/webp': '.webp',
  'image/svg+xml': '.svg',
  'application/pdf': '.pdf',
  'audio/mpeg': '.mp3',
  'audio/wav': '.wav',
  'video/mp4': '.mp4',
  'text/plain': '.txt',
};

async function convert_evernote(inputs: readonly InputFile[], progress: Progress): Promise<Conversion> {
  const result: Conversion = { files: [], notes: 0, issues: [] };
  const names = new NameBook();
  const notebooks: { notebook: string; notes: Element[] }[] = [];
  for (const input of inputs) {
    const xml = new DOMParser().parseFromString(text_of(input.bytes), 'text/xml');
    if (xml.getElementsByTagName('parsererror').length || xml.documentElement.tagName !== 'en-export') throw TEXT_NOT_ENEX;
    notebooks.push({ notebook: safe_name(split_extension(input.name)[0]), notes: [...xml.getElementsByTagName('note')] });
  }
  const total = notebooks.reduce((sum, book) => sum + book.notes.length, 0);
  if (total === 0) throw TEXT_NO_NOTES;
  let done = 0;
  for (const { notebook, notes } of notebooks) {
    for (const note of notes) {
      const title = child_text(note, 'title') || 'Untitled';
      try {
        result.files.push(...evernote_note(note, title, notebook, names));
        result.notes++;
      } catch (error) {
        result.issues.push({ name: title, reason: String(error) });
      }
      progress(++done, total);
      if (done % 20 === 0) await yield_now();
    }
  }
  return result;
}

function child_text(parent: Element, tag: string): string {
  for (const child of parent.children) if (child.tagName === tag) return (child.textContent ?? '').trim();
  return '';
}

function evernote_note(note: Element, title: string, notebook: string, names: NameBook): OutputFile[] {
  const files: OutputFile[] = [];
  const note_path = names.claim(join_path(notebook, `${safe_name(title)}.md`));
  // The attachments, by the MD5 of their bytes, which is how the note's en-media elements name them.
  const media = new Map<string, { path: string; mime: string }>();
  for (const resource of note.getElementsByTagName('resource')) {
    const data_element = resource.getElementsByTagName('data')[0];
    if (!data_element) continue;
    const bytes = decode_base64(data_element.textContent ?? '');
    const mime = child_text(resource, 'mime');
    const attributes = resource.getElementsByTagName('resource-attributes')[0];
    const file_name = attributes ? child_text(attributes, 'file-name') : '';
    const [stem, extension] = split_extension(file_name);
    const name = file_name ? `${safe_name(stem, 'attachment')}${extension}` : `attachment${MIME_EXTENSIONS[mime] ?? ''}`;
    const path = names.claim(join_path(notebook, '_resources', name));
    files.push({ path, bytes });
    media.set(hex_md5(bytes), { path, mime });
  }
  // ENML is XML: its empty elements are written self-closing, which an HTML parser would read as opening
  // tags that swallow the text after them.
  const enml = child_text(note, 'content')
    .replace(/<\?xml[^>]*\?>/, '')
    .replace(/<!DOCTYPE[^>]*>/i, '')
    .replace(/<(en-todo|en-media)\b([^>]*?)\/>/g, '<$1$2></$1>');
  const content = parse_html(enml);
  const body = (content.querySelector('en-note') ?? content.body) as HTMLElement;
  const document = body.ownerDocument;
  for (const element of [...body.querySelectorAll('en-media')]) {
    const found = media.get((element.getAttribute('hash') ?? '').toLowerCase());
    if (!found) {
      element.remove();
      continue;
    }
    const link = relative_link(dirname(note_path), found.path);
    let replacement: HTMLElement;
    if (found.mime.startsWith('image/')) {
      replacement = document.createElement('img');
      replacement.setAttribute('src', link);
      replacement.setAttribute('alt', found.path.split('/').pop() ?? '');
    } else {
      replacement = document.createElement('a');
      replacement.setAttribute('href', link);
      replacement.textContent = found.path.split('/').pop() ?? '';
    }
    element.replaceWith(replacement);
  }
  for (const todo of [...body.querySelectorAll('en-todo')]) {
    todo.replaceWith(document.createTextNode(todo.getAttribute('checked') === 'true' ? TODO_DONE : TODO_OPEN));
  }
  for (const secret of [...body.querySelectorAll('en-crypt')]) secret.remove();
  const attributes = note.getElementsByTagName('note-attributes')[0];
  const fields = {
    title,
    created: enex_time(child_text(note, 'created')),
    updated: enex_time(child_text(note, 'updated')),
    source: attributes ? child_text(attributes, 'source-url') : '',
    tags: [...note.children].filter((child) => child.tagName === 'tag').map((tag) => (tag.textContent ?? '').trim()).filter(Boolean),
  };
  // Check boxes become task items (after the conversion, which would escape their brackets).
  const markdown = html_to_markdown(body).replaceAll(TODO_DONE, '- [x] ').replaceAll(TODO_OPEN, '- [ ] ');
  files.unshift({ path: note_path, bytes: utf8(`${front_matter(fields)}${markdown}\n`) });
  return files;
}

const TODO_DONE = 'NUVTODOCHECKED7f3a';
const TODO_OPEN = 'NUVTODOOPEN7f3a';

// --- Google Keep --------------------------------------------------------------------------------------------

interface KeepNote {
  title?: string;
  textContent?: string;
  textContentHtml?: string;
  listContent?: { text?: string; isChecked?: boolean }[];
  labels?: { name?: string }[];
  attachments?: { filePath?: string; mimetype?: string }[];
  createdTimestampUsec?: number;
  userEditedTimestampUsec?: number;
  isTrashed?: boolean;
  isArchived?: boolean;
  isPinned?: boolean;
}

function usec_time(value: number | undefined): string | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return undefined;
  return new Date(Math.floor(value / 1000)).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

async function convert_keep(inputs: readonly InputFile[], progress: Progress): Promise<Conversion> {
  const archive = new Map<string, Uint8Array>();
  for (const input of inputs) for (const [path, data] of unzip_all(input.bytes)) archive.set(path, data);
  const notes = [...archive.keys()].filter((path) => /\.json$/i.test(path) && /(^|\/)Keep\//.test(path));
  if (notes.length === 0) throw TEXT_NO_NOTES;
  const result: Conversion = { files: [], notes: 0, issues: [] };
  const names = new NameBook();
  let done = 0;
  for (const path of notes) {
    try {
      const note = JSON.parse(text_of(archive.get(path)!)) as KeepNote;
      if (note && typeof note === 'object' && !note.isTrashed) {
        result.files.push(...keep_note(note, path, archive, names));
        result.notes++;
      }
    } catch (error) {
      result.issues.push({ name: path, reason: String(error) });
    }
    progress(++done, notes.length);
    if (done % 50 === 0) await yield_now();
  }
  if (result.notes === 0) throw TEXT_NO_NOTES;
  return result;
}

function keep_note(note: KeepNote, path: string, archive: Map<string, Uint8Array>, names: NameBook): OutputFile[] {
  const text = typeof note.textContent === 'string' ? note.textContent : '';
  const created = usec_time(note.createdTimestampUsec);
  const first_line = text.split('\n').find((line) => line.trim() !== '')?.trim().slice(0, 60);
  const title = (note.title ?? '').trim() || first_line || split_extension(path.split('/').pop() ?? '')[0];
  const note_path = names.claim(`${safe_name(title)}.md`);
  const files: OutputFile[] = [];
  const lines: string[] = [];
  if (text) lines.push(text.replace(/\r\n/g, '\n').trimEnd());
  if (Array.isArray(note.listContent) && note.listContent.length) {
    lines.push(note.listContent.map((item) => `- [${item.isChecked ? 'x' : ' '}] ${(item.text ?? '').replace(/\n/g, ' ')}`).join('\n'));
  }
  for (const attachment of note.attachments ?? []) {
    const name = attachment.filePath ?? '';
    const source = join_path(dirname(path), name);
    let data = archive.get(source);
    // Takeout names some pictures ".jpeg" in the note and ".jpg" in the folder.
    if (!data && /\.jpeg$/i.test(source)) data = archive.get(source.replace(/\.jpeg$/i, '.jpg'));
    if (!data || name === '') continue;
    const [stem, extension] = split_extension(name.split('/').pop()!);
    const out = names.claim(join_path('Assets', `${safe_name(stem, 'attachment')}${extension}`));
    files.push({ path: out, bytes: data });
    const link = relative_link('', out);
    lines.push((attachment.mimetype ?? '').startsWith('image/') ? `![](${link})` : `[${out.split('/').pop()}](${link})`);
  }
  const fields = {
    title,
    created,
    updated: usec_time(note.userEditedTimestampUsec),
    tags: (note.labels ?? []).map((label) => (label.name ?? '').trim()).filter(Boolean),
    archived: note.isArchived === true,
    pinned: note.isPinned === true,
  };
  files.unshift({ path: note_path, bytes: utf8(`${front_matter(fields)}${lines.join('\n\n')}\n`) });
  return files;
}
