// Search results as the search view and the quick-search window show them: candidates grouped by document,
// the rows of a result list, the pages of a deep search, the labels of a hit (its shown path, name and
// folder line, its snippet with the terms marked), and what the settings allow (deep search, summaries).
import type { Candidate, Entry, QuickSearchHit, Root, SearchPagination, Settings } from '../records';
import { terms_pattern } from '../readers/marks';

export type SearchMode = 'deep_search' | 'search' | 'search_names';

// A deep search is paged here, this many groups a page.
export const DEEP_PAGE_SIZE = 20;

// --- groups and rows ---------------------------------------------------------------------------------------------

export interface Group {
  path: string;
  first: Candidate;
  passages: Candidate[];
}

// Candidates grouped by "path" in the order of their first appearance.
export function group_candidates(candidates: readonly Candidate[]): Group[] {
  const groups = new Map<string, Group>();
  for (const candidate of candidates) {
    const group = groups.get(candidate.path);
    if (group) group.passages.push(candidate);
    else groups.set(candidate.path, { path: candidate.path, first: candidate, passages: [candidate] });
  }
  return [...groups.values()];
}

export type Row = { kind: 'group'; key: string; group: Group } | { kind: 'entry'; key: string; entry: Entry };

export function group_rows(groups: readonly Group[]): Row[] {
  return groups.map((group) => ({ kind: 'group', key: `g:${group.path}`, group }));
}

// The rows of a quick search, in reply order: an entry hit is a row of its own, a candidate hit a group of
// that one candidate. Keys stay unique when a document comes twice.
export function quick_rows(hits: readonly QuickSearchHit[]): Row[] {
  const seen = new Map<string, number>();
  return hits.map((hit, i): Row => {
    const base = 'candidate' in hit ? `c:${hit.candidate.path}` : `e:${hit.entry.path}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    const key = n === 0 ? base : `${base}#${n}:${i}`;
    if ('candidate' in hit) {
      const c = hit.candidate;
      return { kind: 'group', key, group: { path: c.path, first: c, passages: [c] } };
    }
    return { kind: 'entry', key, entry: hit.entry };
  });
}

export function entry_rows(entries: readonly Entry[]): Row[] {
  return entries.map((entry, i) => ({ kind: 'entry', key: `e:${entry.path}:${i}`, entry }));
}

export function hit_candidates(hits: readonly QuickSearchHit[]): Candidate[] {
  return hits.flatMap((hit) => ('candidate' in hit ? [hit.candidate] : []));
}

// --- pages -------------------------------------------------------------------------------------------------------

export function deep_pagination(groups: number): SearchPagination {
  return { total: groups, page: 1, page_size: DEEP_PAGE_SIZE };
}

export function page_count(pagination: SearchPagination | null): number {
  if (!pagination || pagination.page_size <= 0) return 1;
  return Math.max(1, Math.ceil(pagination.total / pagination.page_size));
}

// The items of page `page` (from 1).
export function page_items<T>(items: readonly T[], page: number, size = DEEP_PAGE_SIZE): T[] {
  const from = (Math.max(1, page) - 1) * size;
  return items.slice(from, from + size);
}

// The items a page shows, counted from 1: "第 {value0}–{value1} 项，共 {value2} 项".
export function page_range(pagination: SearchPagination): { first: number; last: number; total: number } {
  const page = Math.max(1, pagination.page);
  return {
    first: Math.min((page - 1) * pagination.page_size + 1, pagination.total),
    last: Math.min(page * pagination.page_size, pagination.total),
    total: pagination.total,
  };
}

// Whether a result needs its page control: only when it holds more than one page.
export function paged(pagination: SearchPagination | null): boolean {
  return pagination !== null && pagination.page_size > 0 && pagination.total > pagination.page_size;
}

// The page buttons of a pager: the first and the last page, the pages within `near` of the current one, and
// a gap ("…") where pages are left out; a gap of one page shows that page instead.
export type PagerItem = { kind: 'page'; page: number } | { kind: 'gap'; key: string };
export function pager_items(current: number, pages: number, near = 2): PagerItem[] {
  if (pages < 1) return [];
  const at = Math.min(Math.max(1, current), pages);
  const shown = new Set<number>([1, pages]);
  for (let p = at - near; p <= at + near; p += 1) if (p >= 1 && p <= pages) shown.add(p);
  const sorted = [...shown].sort((a, b) => a - b);
  const items: PagerItem[] = [];
  let previous = 0;
  for (const page of sorted) {
    if (page - previous === 2) items.push({ kind: 'page', page: page - 1 });
    else if (page - previous > 2) items.push({ kind: 'gap', key: `gap-${previous}` });
    items.push({ kind: 'page', page });
    previous = page;
  }
  return items;
}

// --- what the settings allow -------------------------------------------------------------------------------------

type QipView = { model?: string; url?: string; auth_mode?: string; has_key?: boolean } | undefined;

function qip_of(settings: Settings | null): QipView {
  return (settings as { qip?: QipView } | null)?.qip;
}

// Deep search is available while the settings are not loaded, when they hold no decision-model settings,
// or when its model is set and it needs no key or has one.
export function deep_available(settings: Settings | null): boolean {
  if (settings === null) return true;
  const qip = qip_of(settings);
  if (!qip) return true;
  return (qip.model ?? '').trim() !== '' && (qip.auth_mode === 'none' || qip.has_key !== false);
}

// The quick-search window's stricter test: an address and a model, and no key needed or one stored.
export function qip_ready(settings: Settings | null): boolean {
  const qip = qip_of(settings);
  if (!qip) return false;
  return (qip.url ?? '') !== '' && (qip.model ?? '') !== '' && (qip.auth_mode === 'none' || qip.has_key === true);
}

// The mode in effect: the stored one; else deep search, or plain search once loaded settings leave deep
// search unavailable.
export function effective_mode(stored: SearchMode | null, settings: Settings | null): SearchMode {
  if (stored) return stored;
  return settings !== null && !deep_available(settings) ? 'search' : 'deep_search';
}

// Whether a summary is asked for after a search's first page.
export function summary_wanted(settings: Settings | null): boolean {
  if (settings === null || settings.search_summary_enabled === false) return false;
  const answer = settings.answer;
  if (!answer || !(answer.has_key || answer.auth_mode === 'none')) return false;
  const model = (settings.search_summary_model || answer.model || '').trim();
  return model !== '';
}

// The results a summary is asked for: the first candidate of each group, at most "search_summary_sources".
export function summary_results(candidates: readonly Candidate[], settings: Settings | null): Candidate[] {
  const limit = settings?.search_summary_sources ?? 10;
  return group_candidates(candidates)
    .map((group) => group.first)
    .slice(0, Math.max(0, limit));
}

// --- labels ------------------------------------------------------------------------------------------------------

export type Translate = (key: string, values?: Record<string, unknown>) => string;

// " · 12 ms" below a second, else " · 1.5 秒".
export function elapsed_text(ms: number | null, t: Translate): string {
  if (ms === null) return '';
  if (ms < 1000) return ` · ${Math.round(ms)} ms`;
  const seconds = t('{value0} 秒', { value0: (ms / 1000).toFixed(1) });
  return ` · ${seconds}`;
}

const SUBSCRIPTIONS = /[\\/]nuv-davo[\\/]subscriptions[\\/]*$/i;

export function is_subscriptions_folder(path: string): boolean {
  return SUBSCRIPTIONS.test(path);
}

// The scope's label: all files, the one folder's name, or the number of folders.
export function scope_label(scope: readonly string[], roots: readonly Root[], t: Translate): string {
  if (scope.length === 0) return t('全部文件');
  if (scope.length === 1) {
    const path = scope[0]!;
    if (is_subscriptions_folder(path)) return t('订阅内容');
    return roots.find((root) => root.path === path)?.name || last_part(path);
  }
  return t('{value0} 个文件夹', { value0: scope.length });
}

function last_part(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

const CONVERTED = /^(.*?)([\\/])\.nuv-converted[\\/](.+)\.md$/i;

// Where a candidate's file stands: its source file when it has one; a converted copy under a
// ".nuv-converted" folder is shown as the file it was converted from.
export function shown_path(candidate: Pick<Candidate, 'path' | 'source_path'>): string {
  if (candidate.source_path) return candidate.source_path;
  const converted = CONVERTED.exec(candidate.path);
  if (converted) return `${converted[1]}${converted[2]}${converted[3]}`;
  return candidate.path;
}

// A candidate's name: its source file's name; the title without ".md" for a converted copy; else the title.
export function candidate_name(candidate: Pick<Candidate, 'path' | 'source_path' | 'title'>): string {
  if (candidate.source_path) return last_part(candidate.source_path);
  const title = candidate.title || last_part(candidate.path);
  if (shown_path(candidate) !== candidate.path) return title.replace(/\.md$/i, '');
  return title;
}

// A path without the long-path prefixes, for comparing.
export function normalised_path(path: string): string {
  if (path.startsWith('\\\\?\\UNC\\')) return `\\\\${path.slice(8)}`;
  if (/^\\\\\?\\[A-Za-z]:\\/.test(path)) return path.slice(4);
  return path;
}

export interface DisplayItem {
  path: string;
  name: string;
  candidate: Candidate | null;
  entry: Entry | null;
}

// The quick-search window's items: at most `limit`, one per normalised path (the first stays).
export function display_items(hits: readonly QuickSearchHit[], limit = 10): DisplayItem[] {
  const out: DisplayItem[] = [];
  const seen = new Set<string>();
  for (const hit of hits) {
    if (out.length >= limit) break;
    const item: DisplayItem =
      'candidate' in hit
        ? { path: shown_path(hit.candidate), name: candidate_name(hit.candidate), candidate: hit.candidate, entry: null }
        : { path: hit.entry.path, name: hit.entry.name, candidate: null, entry: hit.entry };
    const key = normalised_path(item.path);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(item);
  }
  return out;
}

// The chosen item: the one of the selected path; else the first candidate, the first file entry, the first.
export function selection_index(items: readonly DisplayItem[], selected_path: string): number {
  if (items.length === 0) return -1;
  const chosen = selected_path === '' ? -1 : items.findIndex((item) => item.path === selected_path);
  if (chosen >= 0) return chosen;
  const candidate = items.findIndex((item) => item.candidate !== null);
  if (candidate >= 0) return candidate;
  const file = items.findIndex((item) => item.entry !== null && !item.entry.directory);
  return file >= 0 ? file : 0;
}

function parent_of(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut <= 0 ? (cut === 0 ? path.slice(0, 1) : '') : path.slice(0, cut);
}

function contains(folder: string, path: string): boolean {
  const base = folder.replace(/[\\/]+$/, '');
  return path === base || path.startsWith(`${base}/`) || path.startsWith(`${base}\\`);
}

// The folder line of an item: the deepest root holding its folder, by name, then the folders below it, all
// joined by " / "; else the folder's own path.
export function folder_line(path: string, roots: readonly Pick<Root, 'path' | 'name'>[]): string {
  const folder = normalised_path(parent_of(normalised_path(path)));
  let best: Pick<Root, 'path' | 'name'> | null = null;
  for (const root of roots) {
    const root_path = normalised_path(root.path);
    if (contains(root_path, folder) && (!best || root_path.length > normalised_path(best.path).length)) best = root;
  }
  if (!best) return folder;
  const rest = folder.slice(normalised_path(best.path).replace(/[\\/]+$/, '').length).split(/[\\/]+/).filter(Boolean);
  return [best.name || last_part(best.path), ...rest].join(' / ');
}

// --- snippets ----------------------------------------------------------------------------------------------------

const TABLE_RULE = /^\s*\|?\s*:?-{3,}:?\s*(?:\|\s*:?-{3,}:?\s*)*\|?\s*$/;
const FENCE = /^\s*(`{3,}|~{3,})/;
const CODE_SPAN = /(`+)([^`]|[^`][\s\S]*?[^`])\1(?!`)/g;

// An image's alternative text stands for it: `<img alt="Logo">` reads "Logo".
const IMAGE_ALT = /<img\b[^>]*?\balt\s*=\s*(?:"([^"]*)"|'([^']*)')[^>]*>/gi;
const image_alt = (_tag: string, double?: string, single?: string): string => ` ${double ?? single ?? ''} `;

// Markdown's inline syntax taken from text that is not code.
function inline_plain(text: string): string {
  return (
    text
      .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
      .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
      .replace(IMAGE_ALT, image_alt)
      .replace(/<[^>]+>/g, ' ')
      .replace(/(\*\*|\*|~~|`)/g, '')
      // Underscores mark emphasis only at the edge of a word: Z_NO_COMPRESSION and snake_case keep theirs.
      .replace(/(^|[^\p{L}\p{N}_])_{1,2}(?=[^\s_])/gu, '$1')
      .replace(/([^\s_])_{1,2}(?=$|[^\p{L}\p{N}_])/gu, '$1')
      .replace(/\|/g, ' ')
  );
}

// Markdown without its syntax. Code (fenced blocks, code spans) is kept as written: "<div>" or "a * b" in
// code is part of what the passage says.
function markdown_plain(content: string): string {
  const lines: string[] = [];
  let fence: string | null = null;
  for (const line of content.split('\n')) {
    const mark = FENCE.exec(line)?.[1];
    if (fence !== null) {
      const closes = mark !== undefined && mark[0] === fence[0] && mark.length >= fence.length && line.trim() === mark;
      if (closes) fence = null;
      else lines.push(line);
      continue;
    }
    if (mark !== undefined) {
      fence = mark;
      continue;
    }
    if (TABLE_RULE.test(line)) continue;
    const body = line.replace(/^\s{0,3}(?:#{1,6}\s+|>\s?|[-*+]\s+|\d+[.)]\s+)+/, '');
    let shown = '';
    let at = 0;
    for (const span of body.matchAll(CODE_SPAN)) {
      shown += inline_plain(body.slice(at, span.index)) + span[2];
      at = span.index! + span[0].length;
    }
    lines.push(shown + inline_plain(body.slice(at)));
  }
  return lines.join('\n');
}

// A passage as plain text: HTML without its scripts, styles and markup; Markdown without its syntax.
export function plain_text(content: string, path: string): string {
  let text = content;
  if (/\.html?$/i.test(path)) {
    text = text
      .replace(/<(script|style|template|noscript|svg)\b[\s\S]*?<\/\1\s*>/gi, ' ')
      .replace(IMAGE_ALT, image_alt)
      .replace(/<[^>]*>/g, ' ')
      .replace(/&nbsp;/g, ' ')
      .replace(/&lt;/g, '<')
      .replace(/&gt;/g, '>')
      .replace(/&quot;/g, '"')
      .replace(/&#39;/g, "'")
      .replace(/&amp;/g, '&');
  } else if (/\.(?:md|markdown)$/i.test(path)) {
    text = markdown_plain(text);
  }
  return text.replace(/\s+/g, ' ').trim();
}

export interface Segment {
  text: string;
  mark: boolean;
}

// The text folded for matching (NFKC, lower case), with the position in `chars` of each folded unit's
// character, so a match in the folded text marks the characters as written.
function folded(chars: readonly string[]): { text: string; owner: number[] } {
  let text = '';
  const owner: number[] = [];
  chars.forEach((char, i) => {
    const f = char.normalize('NFKC').toLowerCase();
    text += f;
    for (let k = 0; k < f.length; k += 1) owner.push(i);
  });
  return { text, owner };
}

// The shown part of a passage: from 60 characters before the first match, 180 characters long, "…" at a
// cut; the terms marked (compared after NFKC and lower-casing, longer terms first, never overlapping), the
// text shown as written. A passage that is markup alone (a centred logo, an HTML table of badges) shows as
// written rather than as nothing.
export function snippet(content: string, path: string, terms: readonly string[], before = 60, length = 180): Segment[] {
  const chars = [...(plain_text(content, path) || content.replace(/\s+/g, ' ').trim())];
  const fold = folded(chars);
  const pattern = terms_pattern(terms.map((term) => term.normalize('NFKC').toLowerCase()));
  // Matches as ranges of characters [start, end).
  const matches: [number, number][] = [];
  if (pattern) {
    pattern.lastIndex = 0;
    for (let match = pattern.exec(fold.text); match; match = pattern.exec(fold.text)) {
      if (match[0].length === 0) {
        pattern.lastIndex += 1;
        continue;
      }
      const first = fold.owner[match.index]!;
      const last = fold.owner[match.index + match[0].length - 1]!;
      const previous = matches[matches.length - 1];
      if (previous && first < previous[1]) continue;
      matches.push([first, last + 1]);
    }
  }
  const start = Math.max(0, (matches[0]?.[0] ?? 0) - before);
  const end = Math.min(chars.length, start + length);
  const segments: Segment[] = [];
  if (start > 0) segments.push({ text: '…', mark: false });
  let at = start;
  for (const [from, to] of matches) {
    if (to <= start || from >= end) continue;
    const a = Math.max(from, start);
    const b = Math.min(to, end);
    if (a > at) segments.push({ text: chars.slice(at, a).join(''), mark: false });
    segments.push({ text: chars.slice(a, b).join(''), mark: true });
    at = b;
  }
  if (at < end) segments.push({ text: chars.slice(at, end).join(''), mark: false });
  if (end < chars.length) segments.push({ text: '…', mark: false });
  return segments;
}
