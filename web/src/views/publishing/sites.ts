// The site lists' rules: which records are published and which subscribed, how they are named and ordered,
// the published site of a folder, the folder name proposed for a new subscription, the code a user types or
// pastes, and the records' settings and progress as this interface keeps them (the store never looks inside).
import type { JsonValue, SiteRecord, SiteRecordInput } from '../../lib/records';
import { base_name } from '../../lib/paths';
import { is_channel_code } from './site_service';

export type PublishedSite = Extract<SiteRecord, { kind: 'published' }>;
export type SubscribedSite = Extract<SiteRecord, { kind: 'subscribed' }>;

// What this interface keeps in a record's settings: the title shown, and for a subscription whether it syncs
// by itself.
export interface SiteSettings {
  title: string;
}

// A published document: the hash of the text it was published from, and its remote pictures (address digest
// to picture name) for the next publication.
export interface PublishedDocument {
  sha256: string;
  remote: Record<string, string>;
}

// A subscribed document: the site's hash of the text last stored, the hash of what was written (sent back as
// `previous`), the name it was stored under and the pictures that could not be stored.
export interface SubscribedDocument {
  siteSha256: string;
  localSha256: string;
  storedAs: string;
  missingImages: number;
}

export interface SiteProgress<D> {
  // Milliseconds since the epoch of the last finished synchronisation, and its failure text (empty: none).
  syncedAt: number;
  error: string;
  documents: Record<string, D>;
}

function object_of(value: JsonValue | undefined): Record<string, JsonValue> {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

export function site_settings(record: SiteRecord): SiteSettings {
  const s = object_of(record.settings);
  return { title: typeof s['title'] === 'string' ? s['title'] : '' };
}

export function site_title(record: SiteRecord): string {
  const title = site_settings(record).title.trim();
  if (title) return title;
  return record.kind === 'published' ? base_name(record.path) : record.code;
}

function read_progress<D>(record: SiteRecord, read: (value: Record<string, JsonValue>) => D | null): SiteProgress<D> {
  const p = object_of(record.progress);
  const documents: Record<string, D> = {};
  for (const [name, value] of Object.entries(object_of(p['documents']))) {
    const item = read(object_of(value));
    if (item !== null) documents[name] = item;
  }
  return {
    syncedAt: typeof p['syncedAt'] === 'number' ? p['syncedAt'] : 0,
    error: typeof p['error'] === 'string' ? p['error'] : '',
    documents,
  };
}

function text_map(value: JsonValue | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(object_of(value))) if (typeof v === 'string') out[k] = v;
  return out;
}

export function published_progress(record: PublishedSite): SiteProgress<PublishedDocument> {
  return read_progress(record, (v) => (typeof v['sha256'] === 'string' ? { sha256: v['sha256'], remote: text_map(v['remote']) } : null));
}

export function subscribed_progress(record: SubscribedSite): SiteProgress<SubscribedDocument> {
  return read_progress(record, (v) =>
    typeof v['siteSha256'] === 'string' && typeof v['localSha256'] === 'string'
      ? {
          siteSha256: v['siteSha256'],
          localSha256: v['localSha256'],
          storedAs: typeof v['storedAs'] === 'string' ? v['storedAs'] : '',
          missingImages: typeof v['missingImages'] === 'number' ? v['missingImages'] : 0,
        }
      : null,
  );
}

export function progress_value<D extends object>(progress: SiteProgress<D>): JsonValue {
  return JSON.parse(JSON.stringify(progress)) as JsonValue;
}

// Records in the shown order: by title in the interface's language, then by code.
function ordered<T extends SiteRecord>(records: readonly SiteRecord[], kind: T['kind'], locale: string): T[] {
  return records
    .filter((r): r is T => r.kind === kind)
    .sort((a, b) => site_title(a).localeCompare(site_title(b), locale) || a.code.localeCompare(b.code));
}

export const published_sites = (records: readonly SiteRecord[], locale = 'zh-CN') => ordered<PublishedSite>(records, 'published', locale);
export const subscribed_sites = (records: readonly SiteRecord[], locale = 'zh-CN') => ordered<SubscribedSite>(records, 'subscribed', locale);

function same_path(a: string, b: string): boolean {
  const trim = (p: string) => p.replace(/[\\/]+$/, '');
  return trim(a) === trim(b);
}

// The site a folder is published to (one per folder).
export function published_site_for(records: readonly SiteRecord[], folder: string): PublishedSite | null {
  return (records.find((r) => r.kind === 'published' && same_path(r.path, folder)) as PublishedSite | undefined) ?? null;
}

export function subscription_for(records: readonly SiteRecord[], code: string): SubscribedSite | null {
  return (records.find((r) => r.kind === 'subscribed' && r.code === code) as SubscribedSite | undefined) ?? null;
}

// The folder name proposed for a new subscription: the site's title with slash, backslash and colon made "-",
// trimmed, leading dots removed, at most 50 characters, "文章" when nothing is left. Control characters,
// which the desktop refuses in a folder name, go too.
export const DEFAULT_FOLDER_NAME = '文章';

export function subscription_folder_name(title: string, fallback = DEFAULT_FOLDER_NAME): string {
  let name = title.replace(/[/\\:]/g, '-').replace(/[\u0000-\u001f\u007f-\u009f]/g, '').trim();
  name = name.replace(/^\.+/, '').trim();
  name = Array.from(name).slice(0, 50).join('').trim();
  return name || fallback;
}

// A code typed or pasted: the code itself (in either case), or an address of the site's page ("…/s/CODE") or
// feed ("…/sites/CODE/feed"). Nothing when no code is found.
export function code_from_input(input: string): string | null {
  const text = input.trim();
  if (!text) return null;
  const plain = text.toUpperCase();
  if (is_channel_code(plain)) return plain;
  let path = text;
  try {
    path = new URL(text).pathname;
  } catch {
    // Not an address: looked at as a path.
  }
  const parts = path.split('/').filter(Boolean);
  for (let i = parts.length - 1; i >= 0; i--) {
    const part = decodeURIComponent(parts[i] as string);
    if (is_channel_code(part)) return part;
  }
  return null;
}

// The record of a folder just published: a new id, the code and key that the service gave, the title.
export function new_published_record(id: string, folder: string, code: string, owner: string, title: string): SiteRecordInput {
  return {
    id,
    code,
    kind: 'published',
    path: folder,
    owner,
    settings: { title },
    progress: { syncedAt: 0, error: '', documents: {} },
  };
}

export function new_subscribed_record(
  id: string,
  code: string,
  feed_url: string,
  local_path: string,
  title: string,
  credential: string | null,
): SiteRecordInput {
  return {
    id,
    code,
    kind: 'subscribed',
    localPath: local_path,
    rssUrl: feed_url,
    credential,
    settings: { title },
    progress: { syncedAt: 0, error: '', documents: {} },
  };
}

// A record as it is saved back: what was listed, with new progress; a record listed without the key it could
// not open keeps its flag, so the stored key stays.
export function with_progress(record: SiteRecord, progress: JsonValue): SiteRecordInput {
  return { ...record, progress } as SiteRecordInput;
}
