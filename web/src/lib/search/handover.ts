// The quick-search window's hand-over as the main window carries it out: what a taken request asks for
// (an entry opened, one candidate shown, a search run, or only the search box), and the road from the frame
// to the search view, which is loaded on first use: a request made before the view listens waits for it.
import type { Candidate, Entry, OpenRequest } from '../records';
import { signal } from '../signal';

export type Handover =
  | { kind: 'file'; entry: Entry }
  | { kind: 'folder'; path: string }
  | { kind: 'search'; request: SearchRequest };

// What the search view does with a hand-over: one candidate shown, the query searched, or the box focused.
export interface SearchRequest {
  query: string;
  deep: boolean;
  candidate: Candidate | null;
}

function is_entry(value: unknown): value is Entry {
  return value !== null && typeof value === 'object' && typeof (value as Entry).path === 'string';
}

export function plan_handover(request: OpenRequest): Handover {
  const entry: unknown = request.entry;
  if (is_entry(entry)) {
    if (entry.directory) return { kind: 'folder', path: entry.path };
    const file: Entry = { path: entry.path, name: entry.name ?? entry.path, directory: false, symlink: entry.symlink ?? false };
    return { kind: 'file', entry: file };
  }
  const query = typeof request.query === 'string' ? request.query.trim() : '';
  const candidate = request.candidate && typeof request.candidate === 'object' ? request.candidate : null;
  return { kind: 'search', request: { query, deep: request.deep === true, candidate } };
}

// What the search view does with a request: show the candidate, run the search, or focus the box.
export function search_action(request: SearchRequest): 'single' | 'search' | 'focus' {
  if (request.candidate) return 'single';
  return request.query !== '' ? 'search' : 'focus';
}

type Handler = (request: SearchRequest) => void;
let handler: Handler | null = null;
let pending: SearchRequest | null = null;

export function hand_search(request: SearchRequest): void {
  if (handler) handler(request);
  else pending = request;
}

export function on_search_request(next: Handler): () => void {
  handler = next;
  const waiting = pending;
  pending = null;
  if (waiting) next(waiting);
  return () => {
    if (handler === next) handler = null;
  };
}

// Clearing all data resets the search view too (its state outlives the view's mounting).
const resets = signal();
export const on_search_reset = resets.on;

export function reset_search(): void {
  pending = null;
  resets.raise();
}
