import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Candidate, Settings } from '../records';
import { candidate as fixture } from '../query/fixtures';
import { QuickSearch } from './quick.svelte';

function candidate(path: string, id: number): Candidate {
  return fixture({ id, path, title: path, content: `text ${id}` });
}

const settings = {
  answer: { model: 'answer-model' },
  qip: { url: 'u', model: 'q', has_key: true, auth_mode: 'bearer' },
  language: 'en',
  theme: 'dark',
} as unknown as Settings;

function make(over: Record<string, unknown> = {}) {
  let clock = 1000;
  const ports = {
    get_settings: vi.fn(async () => settings),
    list_roots: vi.fn(async () => []),
    search_quick: vi.fn(async () => ({ hits: [{ candidate: candidate('/a.md', 1) }], pagination: { total: 1, page: 1, page_size: 10 }, terms: ['a'] })),
    run_query: vi.fn(async () => ({ terms: ['d'], trace: [], elapsed_ms: 1, pagination: null, results: [candidate('/d.md', 2)], conversation: null })),
    cancel_query: vi.fn(async () => null),
    open_quick_search_result: vi.fn(async () => null),
    hide_quick_search: vi.fn(async () => null),
    failure_text: (e: unknown) => String(e instanceof Error ? e.message : e),
    apply: vi.fn(),
    set_timer: (run: () => void, ms: number) => setTimeout(run, ms),
    clear_timer: (timer: unknown) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    now: () => clock,
    ...over,
  };
  const page = new QuickSearch(ports as never);
  return { page, ports, tick: (ms: number) => (clock += ms) };
}

const key = (k: string, mods: Record<string, unknown> = {}) => ({ key: k, ctrlKey: false, metaKey: false, isComposing: false, keyCode: 0, ...mods });

beforeEach(() => vi.useFakeTimers());

describe('the quick-search page', () => {
  it('typing three letters quickly makes one search, 250 ms after the last key, with the trimmed text', async () => {
    const { page, ports } = make();
    await page.activate();
    for (const text of [' a', ' ab', ' abc ']) {
      page.query = text;
      page.edit();
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(ports.search_quick).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(150);
    expect(ports.search_quick).toHaveBeenCalledTimes(1);
    expect((ports.search_quick.mock.calls[0] as unknown as [{ query: string; scope: string[]; page: number }])[0]).toMatchObject({ query: 'abc', scope: [], page: 1 });
    await vi.runAllTimersAsync();
    expect(page.items.map((item) => item.path)).toEqual(['/a.md']);
    expect(ports.apply).toHaveBeenCalledWith(settings);
  });

  it('every edit cancels the search in flight; its answer is dropped', async () => {
    let answer!: (value: unknown) => void;
    const { page, ports } = make({ search_quick: vi.fn(() => new Promise((resolve) => (answer = resolve))) });
    await page.activate();
    page.query = 'x';
    void page.search('search');
    const id = (ports.search_quick.mock.calls[0] as unknown as [{ id: string }])[0].id;
    page.query = 'xy';
    page.edit();
    expect(ports.cancel_query).toHaveBeenCalledWith({ id });
    answer({ hits: [{ candidate: candidate('/late.md', 1) }], terms: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(page.items).toEqual([]);
  });

  it('an answer that arrives after the window was hidden is not shown', async () => {
    let answer!: (value: unknown) => void;
    const { page } = make({ search_quick: vi.fn(() => new Promise((resolve) => (answer = resolve))) });
    await page.activate();
    page.query = 'x';
    const run = page.search('search');
    page.deactivate();
    answer({ hits: [{ candidate: candidate('/late.md', 1) }], terms: [] });
    await run;
    expect(page.items).toEqual([]);
  });

  it('Ctrl+Enter with a result selected hands over only the query, deep after a deep search', async () => {
    const { page, ports } = make();
    await page.activate();
    page.query = ' q ';
    await page.search('deep_search');
    expect((ports.run_query.mock.calls[0] as unknown as [{ query: Record<string, unknown> }])[0].query).toMatchObject({ kind: 'deep_search', question: 'q', model: 'answer-model', scope: [], references: [] });
    expect(page.selected?.path).toBe('/d.md');
    expect(page.key(key('Enter', { ctrlKey: true }))).toBe(true);
    expect(ports.open_quick_search_result).toHaveBeenCalledWith({ request: { query: 'q', candidate: null, deep: true } });
  });

  it('Enter on an entry hands over the entry, not a candidate', async () => {
    const folder = { path: '/r/f', name: 'f', directory: true, symlink: false };
    const { page, ports } = make({ search_quick: vi.fn(async () => ({ hits: [{ entry: folder }], terms: [] })) });
    await page.activate();
    page.query = 'f';
    await page.search('search');
    page.key(key('Enter'));
    expect(ports.open_quick_search_result).toHaveBeenCalledWith({ request: { query: 'f', candidate: null, deep: false, entry: folder } });
  });

  it('Enter with an empty list and no search running searches at once', async () => {
    const { page, ports } = make();
    await page.activate();
    page.query = 'now';
    page.key(key('Enter'));
    expect(ports.search_quick).toHaveBeenCalledTimes(1);
  });

  it('no search during a composition; its committing Enter neither opens nor searches', async () => {
    const { page, ports, tick } = make();
    await page.activate();
    page.composition_start();
    page.query = 'かな';
    expect(page.key(key('Enter', { isComposing: true }))).toBe(false);
    page.composition_done();
    expect(page.key(key('Enter'))).toBe(false);
    tick(100);
    await vi.advanceTimersByTimeAsync(250);
    expect(ports.search_quick).toHaveBeenCalledTimes(1);
    expect(page.key(key('Enter', { keyCode: 229 }))).toBe(false);
  });

  it('arrows wrap around the items; Escape hides the window', async () => {
    const { page, ports } = make({
      search_quick: vi.fn(async () => ({ hits: [{ candidate: candidate('/a', 1) }, { candidate: candidate('/b', 2) }], terms: [] })),
    });
    await page.activate();
    page.query = 'x';
    await page.search('search');
    page.key(key('ArrowUp'));
    expect(page.selected?.path).toBe('/b');
    page.key(key('ArrowDown'));
    expect(page.selected?.path).toBe('/a');
    page.key(key('Escape'));
    expect(ports.hide_quick_search).toHaveBeenCalled();
  });

  it('deep search needs a query, a ready decision model and no running search', async () => {
    const { page } = make({ get_settings: vi.fn(async () => ({ ...settings, qip: { url: 'u', model: 'q', has_key: false, auth_mode: 'bearer' } })) });
    await page.activate();
    page.query = 'x';
    expect(page.can_deep).toBe(false);
  });

  it('a failure shows as the error', async () => {
    const { page } = make({ search_quick: vi.fn(async () => Promise.reject(new Error('NUV 服务连接已关闭'))) });
    await page.activate();
    page.query = 'x';
    await page.search('search');
    expect(page.error).toBe('NUV 服务连接已关闭');
    expect(page.busy).toBe(false);
  });
});
