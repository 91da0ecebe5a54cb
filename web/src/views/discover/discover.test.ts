import { describe, expect, it } from 'vitest';
import { frame_address, probe_site, read_sharing_view, store_sharing_view } from './discover';

class MemoryStorage {
  values = new Map<string, string>();
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
}

describe('the discover view', () => {
  it('is offline when the site cannot be reached, and online on any answer', async () => {
    const refused = () => Promise.reject(new TypeError('Failed to fetch'));
    expect(await probe_site('https://site.example/', refused)).toBe('offline');
    // An opaque answer (no-cors) or an error status still means the site is there.
    expect(await probe_site('https://site.example/', () => Promise.resolve(new Response(null, { status: 503 })))).toBe('online');
    // No answer within the limit is offline too, not a page that never ends loading.
    const silent = (_: string, init?: RequestInit) =>
      new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(init.signal?.reason)));
    expect(await probe_site('https://site.example/', silent, 20)).toBe('offline');
  });

  it('asks the site without cookies and without reading its answer', async () => {
    let seen: RequestInit | undefined;
    await probe_site('https://site.example/', (_url, init) => {
      seen = init;
      return Promise.resolve(new Response(''));
    });
    expect(seen).toMatchObject({ mode: 'no-cors', credentials: 'omit', cache: 'no-store' });
  });

  it.each([
    ['another origin', 'https://site.example/', 'https://site.example/'],
    ['the interface’s own origin', 'http://nuv.localhost:4000/', null],
    ['the interface’s origin with a path', 'http://nuv.localhost:4000/index.html', null],
    ['a script address', 'javascript:alert(1)', null],
    ['a data address', 'data:text/html,<p>x</p>', null],
    ['no address', 'not a url', null],
  ])('frames only another http(s) origin: %s', (_name, url, framed) => {
    expect(frame_address(url, 'http://nuv.localhost:4000')).toBe(framed);
  });

  it('keeps the sharing page for the session, and only its three values', () => {
    const storage = new MemoryStorage() as unknown as Storage;
    expect(read_sharing_view(storage)).toBe('home');
    store_sharing_view('channels', storage);
    expect(storage.getItem('nuv.discover.sharing-view')).toBe('channels');
    expect(read_sharing_view(storage)).toBe('channels');
    storage.setItem('nuv.discover.sharing-view', 'settings');
    expect(read_sharing_view(storage)).toBe('home');
    expect(read_sharing_view(null)).toBe('home');
  });
});
