// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Candidate, QueryOutput, Settings } from '../../lib/records';
import { candidate as fixture } from '../../lib/query/fixtures';
import * as results from '../../lib/search/results';
import { plan_handover, search_action } from '../../lib/search/handover';
import { recorded_shortcut, shortcut_display } from '../../lib/search/shortcut';
import { search_key_action, type SearchKeyState } from './keys';

vi.mock('../../lib/commands', () => ({}));
const { SearchSession } = await import('./session.svelte');

function candidate(path: string, id: number, over: Partial<Candidate> = {}): Candidate {
  return fixture({ id, path, title: path.split('/').pop() ?? path, content: `passage ${id} of ${path}`, hash: 'h', ...over });
}

function settings(over: Record<string, unknown> = {}): Settings {
  return {
    answer: { url: 'u', model: 'm', models: [], has_key: true, auth_mode: 'bearer' },
    qip: { url: 'u', model: 'q', models: [], has_key: true, auth_mode: 'bearer' },
    search_summary_enabled: false,
    search_summary_model: '',
    search_summary_sources: 10,
    ...over,
  } as unknown as Settings;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

function make(over: Record<string, unknown> = {}, current: Settings | null = settings()) {
  const ports = {
    search_entries: vi.fn(async () => ({ entries: [], pagination: { total: 0, page: 1, page_size: 20 } })),
    search_quick: vi.fn(async () => ({ hits: [], pagination: { total: 0, page: 1, page_size: 20 }, terms: [] })),
    run_query: vi.fn(async (): Promise<QueryOutput> => ({ terms: [], trace: [], elapsed_ms: 5, pagination: { total: 0, page: 1, page_size: 8 }, results: [], conversation: null })),
    summarize_search: vi.fn(async () => ({ text: 's', evidence: [], context: {} })),
    cancel_query: vi.fn(async () => null),
    read_document: vi.fn(async ({ path }: { path: string }) => ({ id: 1, path, name: path, body: 'body', hash: 'h' })),
    now: () => 0,
    ...over,
  };
  const session = new SearchSession(ports as never);
  let value = current;
  session.attach({ settings: () => value, notice: () => undefined });
  return { session, ports, set_settings: (next: Settings | null) => (value = next) };
}

beforeEach(() => localStorage.clear());

describe('search history', () => {
  it('keeps the last eight, newest first, a repeat moving to the front', async () => {
    const { session } = make();
    session.stored_mode = 'search';
    for (const text of ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i']) {
      session.text = text;
      await session.search();
    }
    expect(session.history).toEqual(['i', 'h', 'g', 'f', 'e', 'd', 'c', 'b']);
    session.text = 'e';
    await session.search();
    expect(session.history).toEqual(['e', 'i', 'h', 'g', 'f', 'd', 'c', 'b']);
    expect(JSON.parse(localStorage.getItem('nuv.search.history') ?? '[]')).toEqual(session.history);
  });
});

describe('modes', () => {
  it.each([
    ['not loaded', null, true],
    ['no decision model settings', settings({ qip: undefined }), true],
    ['model with key', settings(), true],
    ['model, no key, auth none', settings({ qip: { model: 'q', has_key: false, auth_mode: 'none' } }), true],
    ['model, no key', settings({ qip: { model: 'q', has_key: false, auth_mode: 'bearer' } }), false],
    ['blank model', settings({ qip: { model: '  ', has_key: true, auth_mode: 'none' } }), false],
  ])('deep search available (%s)', (_, value, expected) => {
    expect(results.deep_available(value)).toBe(expected);
  });

  it.each([
    [null, null, 'deep_search'],
    [null, settings({ qip: { model: '', has_key: true, auth_mode: 'none' } }), 'search'],
    ['deep_search', settings({ qip: { model: '', has_key: true, auth_mode: 'none' } }), 'deep_search'],
    ['search_names', settings(), 'search_names'],
  ] as const)('stored %s gives %s', (stored, value, expected) => {
    expect(results.effective_mode(stored, value)).toBe(expected);
  });

  it('switching from quick to deep search with results searches the same text again', async () => {
    const { session, ports } = make({
      search_quick: vi.fn(async () => ({ hits: [{ candidate: candidate('/a.md', 1) }], pagination: { total: 1, page: 1, page_size: 20 }, terms: ['x'] })),
    });
    session.stored_mode = 'search';
    session.text = 'hello';
    await session.search();
    expect(session.rows).toHaveLength(1);
    session.choose_mode('deep_search');
    await vi.waitFor(() => expect(ports.run_query).toHaveBeenCalledTimes(1));
    const query = (ports.run_query.mock.calls[0] as unknown as [{ query: { question: string; kind: string } }])[0].query;
    expect(query).toMatchObject({ question: 'hello', kind: 'deep_search', references: [], images: [], page: null });
    expect(localStorage.getItem('nuv.search.mode')).toBe('deep_search');
  });

  it('a mode change before any search only stores the mode', () => {
    const { session, ports } = make();
    session.text = 'x';
    session.choose_mode('search_names');
    expect(ports.search_entries).not.toHaveBeenCalled();
    expect(session.mode).toBe('search_names');
  });
});

describe('deep search pages', () => {
  const many = Array.from({ length: 45 }, (_, i) => [candidate(`/d/${i + 1}.md`, i * 2), candidate(`/d/${i + 1}.md`, i * 2 + 1)]).flat();

  it('45 result groups make 3 pages; page 3 holds groups 41 to 45', async () => {
    const { session, ports } = make({
      run_query: vi.fn(async () => ({ terms: ['t'], trace: [], elapsed_ms: 7, pagination: null, results: many, conversation: null })),
    });
    session.stored_mode = 'deep_search';
    session.text = 'q';
    await session.search();
    expect(session.pagination).toEqual({ total: 45, page: 1, page_size: 20 });
    expect(session.pages).toBe(3);
    session.change_page(3);
    expect(session.rows.map((row) => (row.kind === 'group' ? row.group.path : ''))).toEqual(
      [41, 42, 43, 44, 45].map((n) => `/d/${n}.md`),
    );
    expect(session.highlight).toBe(0);
    expect(session.preview).toEqual({ kind: 'candidate', candidate: many[80] });
    expect(ports.run_query).toHaveBeenCalledTimes(1);
    expect(session.rows[0]?.kind === 'group' && session.rows[0].group.passages).toHaveLength(2);
  });

  it('asks for the summary of the first result of each group and shows it in place of the preview', async () => {
    const { session, ports } = make({
      run_query: vi.fn(async () => ({ terms: [], trace: [], elapsed_ms: 7, pagination: null, results: many, conversation: null })),
    }, settings({ search_summary_enabled: true, search_summary_sources: 3 }));
    session.stored_mode = 'deep_search';
    session.text = 'q';
    await session.search();
    const args = (ports.summarize_search.mock.calls[0] as unknown as [{ question: string; results: Candidate[] }])[0];
    expect(args.question).toBe('q');
    expect(args.results.map((c) => c.id)).toEqual([0, 2, 4]);
    expect(session.summary_shown).toBe(true);
    await vi.waitFor(() => expect(session.summary?.running).toBe(false));
    expect(session.summary?.text).toBe('s');
    session.toggle_summary();
    expect(session.summary_shown).toBe(false);
    expect(session.preview).toEqual({ kind: 'candidate', candidate: many[0] });
  });
});

describe('stopping', () => {
  it('a search stopped before any reply shows as stopped; its late reply changes nothing', async () => {
    const reply = deferred<unknown>();
    const { session, ports } = make({ search_quick: vi.fn(() => reply.promise) });
    session.stored_mode = 'search';
    session.text = 'slow';
    const run = session.search();
    expect(session.searching).toBe(true);
    const id = (ports.search_quick.mock.calls[0] as unknown as [{ id: string }])[0].id;
    session.stop();
    expect(session.searching).toBe(false);
    expect(session.stopped).toBe(true);
    expect(session.rows).toEqual([]);
    expect(ports.cancel_query).toHaveBeenCalledWith({ id });
    reply.resolve({ hits: [{ candidate: candidate('/late.md', 1) }], pagination: { total: 1, page: 1, page_size: 20 }, terms: [] });
    await run;
    expect(session.rows).toEqual([]);
    expect(session.stopped).toBe(true);
  });

  it('a failed search shows its error in place of the results', async () => {
    const { session } = make({ search_entries: vi.fn(async () => Promise.reject(new Error('NUV 服务连接已关闭'))) });
    session.stored_mode = 'search_names';
    session.text = 'x';
    await session.search();
    expect(session.error).toBe('NUV 服务连接已关闭');
    expect(session.searching).toBe(false);
  });

  it('nothing is searched while the settings are not loaded or for an empty text', async () => {
    const { session, ports, set_settings } = make();
    session.stored_mode = 'search';
    session.text = '   ';
    await session.search();
    set_settings(null);
    session.text = 'x';
    await session.search();
    expect(ports.search_quick).not.toHaveBeenCalled();
  });
});

describe('quick search rows and preview', () => {
  it('entry hits are rows of their own; with no candidate the first file entry is previewed', async () => {
    const folder = { path: '/r/f', name: 'f', directory: true, symlink: false };
    const file = { path: '/r/f.txt', name: 'f.txt', directory: false, symlink: false };
    const { session } = make({
      search_quick: vi.fn(async () => ({ hits: [{ entry: folder }, { entry: file }], pagination: { total: 2, page: 1, page_size: 20 }, terms: [] })),
    });
    session.stored_mode = 'search';
    session.text = 'f';
    await session.search();
    expect(session.rows.map((row) => row.kind)).toEqual(['entry', 'entry']);
    expect(session.preview).toEqual({ kind: 'entry', entry: file });
  });

  it('the previously previewed document stays previewed when the new results hold it', async () => {
    const a = candidate('/a.md', 1);
    const b = candidate('/b.md', 2);
    const b2 = candidate('/b.md', 3);
    const c = candidate('/c.md', 4);
    // Page 1 shows a and b; page 2 holds b's document again (another passage of it), page 3 does not.
    const pages: Record<number, Candidate[]> = { 1: [a, b], 2: [c, b2], 3: [c] };
    const search_quick = vi.fn(async ({ page }: { page?: number | null }) => ({
      hits: (pages[page ?? 1] ?? []).map((hit) => ({ candidate: hit })),
      pagination: { total: 60, page: page ?? 1, page_size: 20 },
      terms: [],
    }));
    const { session } = make({ search_quick });
    session.stored_mode = 'search';
    session.text = 'x';
    await session.search();
    session.select_row(1);
    expect(session.preview).toEqual({ kind: 'candidate', candidate: b });
    // The page shown: nothing is loaded.
    session.change_page(1);
    expect(search_quick).toHaveBeenCalledTimes(1);
    session.change_page(2);
    await vi.waitFor(() => expect(search_quick).toHaveBeenCalledTimes(2));
    expect(search_quick.mock.calls[1]?.[0]).toMatchObject({ page: 2 });
    await vi.waitFor(() => expect(session.preview).toEqual({ kind: 'candidate', candidate: b2 }));
    expect(session.highlight).toBe(1);
    session.change_page(3);
    await vi.waitFor(() => expect(search_quick).toHaveBeenCalledTimes(3));
    await vi.waitFor(() => expect(session.preview).toEqual({ kind: 'candidate', candidate: c }));
  });

  it('the changed-file note compares the document with the candidate', async () => {
    const { session } = make({ read_document: vi.fn(async ({ path }: { path: string }) => ({ id: 1, path, name: path, body: 'new', hash: 'other' })) });
    session.set_preview({ kind: 'candidate', candidate: candidate('/a.md', 1) });
    await vi.waitFor(() => expect(session.document).not.toBeNull());
    expect(session.preview_changed).toBe(true);
  });
});

describe('labels', () => {
  it.each([
    [0, ' · 0 ms'],
    [999.4, ' · 999 ms'],
    [1500, ' · 1.5 秒'],
  ])('elapsed %d ms reads %s', (ms, text) => {
    expect(results.elapsed_text(ms, (key, values) => key.replace('{value0}', String(values?.value0)))).toBe(text);
  });

  it.each([
    [[], '全部文件'],
    [['/docs/nuv-davo/subscriptions'], '订阅内容'],
    [['/r'], 'Root'],
    [['/r', '/s'], '2 个文件夹'],
  ])('scope %j reads %s', (scope, text) => {
    const t = (key: string, values?: Record<string, unknown>) => key.replace('{value0}', String(values?.value0));
    expect(results.scope_label(scope, [{ path: '/r', name: 'Root', status: '', count: 0, error: null }], t)).toBe(text);
  });

  it.each([
    [{ path: '/r/.nuv-converted/sub/a.pdf.md', title: 'a.pdf.md' }, '/r/sub/a.pdf', 'a.pdf'],
    [{ path: '/r/a.md', title: 'A' }, '/r/a.md', 'A'],
    [{ path: '/r/.nuv-converted/a.docx.md', source_path: '/r/a.docx', title: 'x' }, '/r/a.docx', 'a.docx'],
  ])('candidate %j is shown as %s named %s', (over, path, name) => {
    const c = candidate(over.path, 1, over);
    expect(results.shown_path(c)).toBe(path);
    expect(results.candidate_name(c)).toBe(name);
  });

  it('the quick-search items drop a converted copy of a file shown already and stop at 10', () => {
    const hits = [
      { candidate: candidate('/r/.nuv-converted/a.pdf.md', 1, { title: 'a.pdf.md' }) },
      { entry: { path: '/r/a.pdf', name: 'a.pdf', directory: false, symlink: false } },
      ...Array.from({ length: 12 }, (_, i) => ({ candidate: candidate(`/r/${i}.md`, i + 10) })),
    ];
    const items = results.display_items(hits);
    expect(items).toHaveLength(10);
    expect(items[0]).toMatchObject({ path: '/r/a.pdf', name: 'a.pdf' });
    expect(items[1]?.path).toBe('/r/0.md');
  });

  it.each([
    ['\\\\?\\UNC\\server\\share\\a', '\\\\server\\share\\a'],
    ['\\\\?\\C:\\x', 'C:\\x'],
    ['/plain', '/plain'],
  ])('path %s normalises to %s', (path, expected) => {
    expect(results.normalised_path(path)).toBe(expected);
  });

  it.each([
    ['/r/sub/deeper/a.md', 'Root / sub / deeper'],
    ['/r/a.md', 'Root'],
    ['/elsewhere/a.md', '/elsewhere'],
  ])('folder line of %s is %s', (path, line) => {
    expect(results.folder_line(path, [{ path: '/r', name: 'Root' }, { path: '/r/sub/deeper/x', name: 'X' }])).toBe(line);
  });

  it('a snippet starts 60 characters before the first match and marks every term, longer first', () => {
    const text = `${'x'.repeat(100)} Hello World ${'y'.repeat(300)}`;
    const parts = results.snippet(text, 'a.txt', ['hello', 'hello world']);
    expect(parts[0]).toEqual({ text: '…', mark: false });
    expect(parts.find((p) => p.mark)?.text).toBe('Hello World');
    expect(parts[parts.length - 1]).toEqual({ text: '…', mark: false });
    const shown = parts.slice(1, -1).map((p) => p.text).join('');
    expect([...shown]).toHaveLength(180);
  });

  it.each([
    ['# Title\n\n- **bold** [link](http://x) ![img](a.png)\n```\ncode fence\n```', 'a.md', 'Title bold link img code fence'],
    ['<p>a<script>x()</script> &amp; b</p>', 'a.html', 'a & b'],
    ['keep *this*', 'a.txt', 'keep *this*'],
  ])('plain text of %j (%s)', (content, path, expected) => {
    expect(results.plain_text(content, path)).toBe(expected);
  });

  it('full-width characters match their NFKC form and show as written', () => {
    expect(results.snippet('ＡＢＣ，test', 'a.txt', ['abc'])).toEqual([
      { text: 'ＡＢＣ', mark: true },
      { text: '，test', mark: false },
    ]);
    // A character that folds to two (ﬁ) is marked whole.
    expect(results.snippet('oﬁce', 'a.txt', ['fi']).find((p) => p.mark)?.text).toBe('ﬁ');
  });
});

describe('selection of the quick-search window', () => {
  const file = { path: '/f', name: 'f', directory: false, symlink: false };
  const folder = { path: '/d', name: 'd', directory: true, symlink: false };
  it.each([
    [[{ path: '/d', name: 'd', candidate: null, entry: folder }, { path: '/f', name: 'f', candidate: null, entry: file }], '', 1],
    [[{ path: '/d', name: 'd', candidate: null, entry: folder }], '', 0],
    [[{ path: '/d', name: 'd', candidate: null, entry: folder }, { path: '/f', name: 'f', candidate: null, entry: file }], '/d', 0],
    [[], '', -1],
  ])('items %j with %s selected give %d', (items, selected, index) => {
    expect(results.selection_index(items, selected)).toBe(index);
  });

  it.each([
    [{ url: 'u', model: 'q', has_key: true, auth_mode: 'bearer' }, true],
    [{ url: '', model: 'q', has_key: true, auth_mode: 'bearer' }, false],
    [{ url: 'u', model: '', has_key: true, auth_mode: 'none' }, false],
    [{ url: 'u', model: 'q', has_key: false, auth_mode: 'none' }, true],
    [{ url: 'u', model: 'q', has_key: false, auth_mode: 'bearer' }, false],
  ])('qip %j ready: %s', (qip, ready) => {
    expect(results.qip_ready(settings({ qip }))).toBe(ready);
  });
});

describe('hand-over', () => {
  const c = candidate('/a.md', 1);
  it.each([
    [{ query: 'q', candidate: null, deep: false, entry: { path: '/d', name: 'd', directory: true, symlink: false } }, 'folder'],
    [{ query: 'q', candidate: null, deep: false, entry: { path: '/f', name: 'f', directory: false, symlink: false } }, 'file'],
    [{ query: 'q', candidate: c, deep: true }, 'search'],
    [{ query: '', candidate: null, deep: false }, 'search'],
  ])('request %j is handled as %s', (request, kind) => {
    expect(plan_handover(request as never).kind).toBe(kind);
  });

  it.each([
    [{ query: ' q ', candidate: c, deep: true }, 'single'],
    [{ query: ' q ', candidate: null, deep: false }, 'search'],
    [{ query: '  ', candidate: null, deep: false }, 'focus'],
  ])('search request %j: %s', (request, action) => {
    const planned = plan_handover(request as never);
    expect(planned.kind).toBe('search');
    if (planned.kind === 'search') expect(search_action(planned.request)).toBe(action);
  });

  it('a single candidate handed over shows as the one result, previewed', () => {
    const { session } = make();
    session.show_single(' budget  检索 ', c, true);
    expect(session.rows).toHaveLength(1);
    expect(session.kind).toBe('deep_search');
    expect(session.preview).toEqual({ kind: 'candidate', candidate: c });
    // Its snippet and preview mark the query's words, as the quick-search window did.
    expect(session.terms).toEqual(['budget', '检索']);
  });
});

describe('keys', () => {
  const base: SearchKeyState = { dialog_open: false, picker_open: false, find_open: false, has_preview: true, summary_available: true, focus_in_field: false };
  const key = (k: string, mods: Partial<KeyboardEvent> = {}) => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  it.each([
    [key('Escape'), { picker_open: true, find_open: true }, 'close-picker'],
    [key('Escape'), { find_open: true }, 'close-find'],
    [key('Escape'), {}, 'toggle-summary'],
    [key('Escape'), { focus_in_field: true }, null],
    [key('Escape'), { summary_available: false }, null],
    [key('Escape'), { dialog_open: true, picker_open: true }, null],
    [key('Escape', { defaultPrevented: true }), {}, null],
    [key('f', { ctrlKey: true, defaultPrevented: true }), {}, null],
    [key('f', { ctrlKey: true }), {}, 'find'],
    [key('F', { metaKey: true }), {}, 'find'],
    [key('g', { ctrlKey: true }), {}, 'find-next'],
    [key('G', { ctrlKey: true, shiftKey: true }), {}, 'find-previous'],
    [key('f', { ctrlKey: true }), { has_preview: false }, null],
    [key('f', { ctrlKey: true, altKey: true }), {}, null],
  ])('%j with %j: %s', (event, state, action) => {
    expect(search_key_action(event, { ...base, ...state })).toBe(action);
  });
});

describe('the quick-search shortcut', () => {
  const press = (code: string, mods: Partial<KeyboardEvent> = {}) => ({ code, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, repeat: false, isComposing: false, keyCode: 0, ...mods });
  it.each([
    [press('KeyK', { shiftKey: true }), null],
    [press('F5', { ctrlKey: true, altKey: true }), 'Control+Alt+F5'],
    [press('KeyK', { ctrlKey: true, shiftKey: true }), 'Control+Shift+KeyK'],
    [press('Space', { metaKey: true, ctrlKey: true }), 'Super+Control+Space'],
    [press('KeyK', { ctrlKey: true, repeat: true }), null],
    [press('KeyK', { ctrlKey: true, keyCode: 229 }), null],
    [press('Minus', { ctrlKey: true }), null],
  ])('%j records %s', (event, text) => {
    expect(recorded_shortcut(event)).toBe(text);
  });

  it.each([
    ['Control+Alt+F5', false, 'Ctrl + Alt + F5'],
    ['CommandOrControl+Shift+Space', false, 'Ctrl + Shift + Space'],
    ['CommandOrControl+Shift+Space', true, '⌘ + ⇧ + Space'],
    ['Super+Alt+ArrowUp', false, 'Win + Alt + ↑'],
    ['Control+Digit7', false, 'Ctrl + 7'],
  ])('%s displays as %s', (text, apple, shown) => {
    expect(shortcut_display(text, apple)).toBe(shown);
  });
});
