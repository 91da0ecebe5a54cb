// The publishing site service as the interface reaches it: a site is created for a folder (its code and
// management key come back), documents and pictures are put under it with the management key, and a
// subscriber reads the site's feed and its documents (with the read credential of a protected site). Every
// call goes to the one site origin the content policy admits; a failure is an error with a text the
// interface translates ("网站服务不可用" when the service cannot be reached at all).
//
//   POST   /api/v1/sites                          {"title"}            → {"code", "owner"}
//   PUT    /api/v1/sites/{code}/documents/{path}  Markdown text        (Bearer owner)
//   DELETE /api/v1/sites/{code}/documents/{path}                       (Bearer owner)
//   PUT    /api/v1/sites/{code}/media/{name}      picture bytes        (Bearer owner)
//   DELETE /api/v1/sites/{code}                                        (Bearer owner)
//   GET    /api/v1/sites/{code}/feed                                   (Bearer credential, when protected)
//          → {"code", "title", "documents": [{"name", "sha256"}]}
//   GET    /api/v1/sites/{code}/documents/{name}  → Markdown text      (Bearer credential, when protected)
// A site's public page is {origin}/s/{code}; its pictures are {origin}/{code}/media/{name}.

export const TEXT_UNREACHABLE = '网站服务不可用';
export const TEXT_REFUSED = '网站服务拒绝了请求（{value0}）';
export const TEXT_NOT_FOUND = '网站不存在或已停止发布';
export const TEXT_CREDENTIAL = '访问凭证无效';
export const TEXT_BAD_REPLY = '网站服务的回复无效';

// An error whose message is the interface's text and whose values fill its placeholders.
export class SiteError extends Error {
  constructor(
    message: string,
    readonly values: Record<string, unknown> = {},
    readonly status = 0,
  ) {
    super(message);
  }
}

export interface CreatedSite {
  code: string;
  owner: string;
}

export interface FeedDocument {
  name: string;
  sha256: string;
}

export interface Feed {
  code: string;
  title: string;
  documents: FeedDocument[];
}

type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

const LIMIT_MS = 30_000;

function encode_path(path: string): string {
  return path
    .split('/')
    .filter((part) => part !== '')
    .map(encodeURIComponent)
    .join('/');
}

export class SiteService {
  constructor(
    readonly origin: string,
    private readonly fetcher: Fetch = (input, init) => fetch(input, init),
  ) {}

  site_page(code: string): string {
    return `${this.origin}/s/${encodeURIComponent(code)}`;
  }

  feed_url(code: string): string {
    return `${this.origin}/api/v1/sites/${encodeURIComponent(code)}/feed`;
  }

  private async request(path: string, init: RequestInit & { bearer?: string | null | undefined } = {}): Promise<Response> {
    const headers = new Headers(init.headers);
    if (init.bearer) headers.set('Authorization', `Bearer ${init.bearer}`);
    const signal = init.signal ?? AbortSignal.timeout(LIMIT_MS);
    let response: Response;
    try {
      response = await this.fetcher(`${this.origin}${path}`, { ...init, headers, signal, cache: 'no-store', credentials: 'omit' });
    } catch (error) {
      if (error instanceof DOMException && error.name === 'AbortError' && init.signal?.aborted) throw error;
      throw new SiteError(TEXT_UNREACHABLE);
    }
    if (response.ok) return response;
    if (response.status === 404) throw new SiteError(TEXT_NOT_FOUND, {}, 404);
    if (response.status === 401 || response.status === 403) throw new SiteError(TEXT_CREDENTIAL, {}, response.status);
    throw new SiteError(TEXT_REFUSED, { value0: response.status }, response.status);
  }

  private async json(response: Response): Promise<unknown> {
    try {
      return await response.json();
    } catch {
      throw new SiteError(TEXT_BAD_REPLY);
    }
  }

  async create_site(title: string, signal?: AbortSignal): Promise<CreatedSite> {
    const response = await this.request('/api/v1/sites', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ title }),
      signal,
    });
    const value = (await this.json(response)) as Partial<CreatedSite> | null;
    if (!value || typeof value.code !== 'string' || typeof value.owner !== 'string' || !is_channel_code(value.code) || !value.owner) {
      throw new SiteError(TEXT_BAD_REPLY);
    }
    return { code: value.code, owner: value.owner };
  }

  async put_document(code: string, owner: string, path: string, body: string, signal?: AbortSignal): Promise<void> {
    await this.request(`/api/v1/sites/${encodeURIComponent(code)}/documents/${encode_path(path)}`, {
      method: 'PUT',
      headers: { 'Content-Type': 'text/markdown; charset=utf-8' },
      body,
      bearer: owner,
      signal,
    });
  }

  async delete_document(code: string, owner: string, path: string, signal?: AbortSignal): Promise<void> {
    try {
      await this.request(`/api/v1/sites/${encodeURIComponent(code)}/documents/${encode_path(path)}`, { method: 'DELETE', bearer: owner, signal });
    } catch (error) {
      // Already gone is what was wanted.
      if (!(error instanceof SiteError && error.status === 404)) throw error;
    }
  }

  async put_media(code: string, owner: string, name: string, bytes: Uint8Array, signal?: AbortSignal): Promise<void> {
    await this.request(`/api/v1/sites/${encodeURIComponent(code)}/media/${encodeURIComponent(name)}`, {
      method: 'PUT',
      headers: { 'Content-Type': 'application/octet-stream' },
      body: bytes as Uint8Array<ArrayBuffer>,
      bearer: owner,
      signal,
    });
  }

  async delete_site(code: string, owner: string): Promise<void> {
    try {
      await this.request(`/api/v1/sites/${encodeURIComponent(code)}`, { method: 'DELETE', bearer: owner });
    } catch (error) {
      if (!(error instanceof SiteError && error.status === 404)) throw error;
    }
  }

  async feed(code: string, credential?: string | null, signal?: AbortSignal): Promise<Feed> {
    const response = await this.request(`/api/v1/sites/${encodeURIComponent(code)}/feed`, { bearer: credential, signal });
    return read_feed(await this.json(response), code);
  }

  async document(code: string, name: string, credential?: string | null, signal?: AbortSignal): Promise<string> {
    const response = await this.request(`/api/v1/sites/${encodeURIComponent(code)}/documents/${encodeURIComponent(name)}`, {
      bearer: credential,
      signal,
    });
    return response.text();
  }
}

export function is_channel_code(code: string): boolean {
  return /^[A-Z0-9]{12}$/.test(code);
}

const SHA256 = /^[0-9a-f]{64}$/;

// A feed as the service sent it: entries without a usable name or hash are left out (the desktop refuses such
// names anyway), and a feed of another site is no feed of this one.
export function read_feed(value: unknown, code: string): Feed {
  if (value === null || typeof value !== 'object') throw new SiteError(TEXT_BAD_REPLY);
  const v = value as { code?: unknown; title?: unknown; documents?: unknown };
  if (v.code !== code || !Array.isArray(v.documents)) throw new SiteError(TEXT_BAD_REPLY);
  const documents: FeedDocument[] = [];
  const seen = new Set<string>();
  for (const item of v.documents) {
    if (item === null || typeof item !== 'object') continue;
    const { name, sha256 } = item as { name?: unknown; sha256?: unknown };
    if (typeof name !== 'string' || typeof sha256 !== 'string' || !SHA256.test(sha256) || seen.has(name)) continue;
    seen.add(name);
    documents.push({ name, sha256 });
  }
  return { code, title: typeof v.title === 'string' ? v.title : '', documents };
}

// The lowercase hex SHA-256 of a text's UTF-8 bytes.
export { sha256_hex } from '../../lib/hash';

export function base64_bytes(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}
