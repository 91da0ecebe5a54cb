// The discover view's logic: which page of its sharing area shows (kept for the session under
// "nuv.discover.sharing-view"), whether the public site's page may be framed (another origin only: a frame of
// the interface's own origin would share its command bridge), and whether the site can be reached at all.
import { SESSION_KEYS } from '../../lib/storage';

export type SharingView = 'home' | 'published' | 'channels';
export const SHARING_VIEWS: readonly SharingView[] = ['home', 'published', 'channels'];

function session(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

export function read_sharing_view(storage: Storage | null = session()): SharingView {
  let value: string | null = null;
  try {
    value = storage?.getItem(SESSION_KEYS.discover_sharing_view) ?? null;
  } catch {
    value = null;
  }
  return SHARING_VIEWS.includes(value as SharingView) ? (value as SharingView) : 'home';
}

export function store_sharing_view(view: SharingView, storage: Storage | null = session()): void {
  try {
    storage?.setItem(SESSION_KEYS.discover_sharing_view, view);
  } catch {
    // Refused storage: the page is remembered for this view's life only.
  }
}

// The address to frame, or nothing: only an http(s) address of an origin other than the page's own.
export function frame_address(url: string, own_origin: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') return null;
  if (parsed.origin === own_origin) return null;
  return parsed.href;
}

export type Reachability = 'checking' | 'online' | 'offline';

// Whether the site answers at all: any answer counts (its content stays unread, no cookies go with it); a
// network failure or no answer within the limit is offline.
export async function probe_site(
  url: string,
  fetcher: (input: string, init?: RequestInit) => Promise<Response> = (input, init) => fetch(input, init),
  limit_ms = 10_000,
): Promise<Exclude<Reachability, 'checking'>> {
  try {
    await fetcher(url, { mode: 'no-cors', cache: 'no-store', credentials: 'omit', signal: AbortSignal.timeout(limit_ms) });
    return 'online';
  } catch {
    return 'offline';
  }
}
