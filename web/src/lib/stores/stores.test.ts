// The stores on a fake transport: each loads once, patches itself from the events that concern it, and a
// save takes the stored record from its reply.
import { describe, expect, it, vi } from 'vitest';
import type { AppEvents, Conversation, Entry, Root, Settings } from '../records';
import { ConversationsStore } from './conversations.svelte';
import { DraftsStore, type Answer } from './drafts.svelte';
import { LibraryStore } from './library.svelte';
import { NotesStore } from './notes.svelte';
import { changes_library, SettingsStore } from './settings.svelte';
import type { Commands, StoreTransport } from './transport';

vi.mock('../i18n', () => ({ set_interface_language: vi.fn() }));

type Replies = Partial<Record<keyof Commands, (args?: unknown) => unknown>>;

// Commands answered from `replies` (a missing one fails the test), each call logged by name; events
// delivered by `emit`.
function fake(replies: Replies) {
  const calls: string[] = [];
  const handlers = new Map<string, ((payload: unknown) => void)[]>();
  const commands = new Proxy({} as Commands, {
    get: (_, name: string) => async (args?: unknown) => {
      calls.push(name);
      const reply = replies[name as keyof Commands];
      if (!reply) throw new Error(`unexpected command ${name}`);
      return reply(args);
    },
  });
  const transport: StoreTransport = {
    commands,
    listen: async (name, handler) => {
      const list = handlers.get(name) ?? [];
      list.push(handler as (payload: unknown) => void);
      handlers.set(name, list);
      return () => handlers.set(name, (handlers.get(name) ?? []).filter((h) => h !== handler));
    },
  };
  const emit = <K extends keyof AppEvents>(name: K, payload: AppEvents[K]) => {
    for (const handler of handlers.get(name) ?? []) handler(payload);
  };
  const count = (name: string) => calls.filter((c) => c === name).length;
  return { transport, calls, emit, count, listeners: (name: string) => handlers.get(name)?.length ?? 0 };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const root = (path: string, status = 'ready', count = 1): Root => ({ path, name: path.split('/').pop() ?? path, status, count, error: null });
const entry = (path: string): Entry => ({ path, name: path.split('/').pop() ?? path, directory: false }) as Entry;
const settings_record = (over: Partial<Settings> = {}): Settings => ({ theme: 'light', language: 'zh-CN', show_hidden: false, ...over }) as Settings;

describe('settings store', () => {
  it('loads once, reads again on "settings-changed", and a save takes the record from its reply', async () => {
    let stored = settings_record();
    const f = fake({
      get_settings: () => stored,
      save_settings: (args) => (stored = { ...(args as { settings: Settings }).settings, credential_error: null } as Settings),
    });
    const store = new SettingsStore(f.transport);
    await store.follow(() => undefined);
    await store.load();
    expect(store.value?.theme).toBe('light');

    await store.toggle_theme('light');
    expect(store.value?.theme).toBe('dark');
    expect(f.calls).toEqual(['get_settings', 'save_settings']);

    stored = settings_record({ theme: 'system' });
    f.emit('settings-changed', null);
    await settle();
    expect(store.value?.theme).toBe('system');
    expect(f.count('get_settings')).toBe(2);
    store.stop();
    expect(f.listeners('settings-changed')).toBe(0);
  });

  it('reads the settings back where a save answers without them', async () => {
    const f = fake({ get_settings: () => settings_record({ theme: 'dark' }), save_settings: () => null });
    const store = new SettingsStore(f.transport);
    await store.save(settings_record({ theme: 'dark' }));
    expect(f.calls).toEqual(['save_settings', 'get_settings']);
    expect(store.value?.theme).toBe('dark');
  });

  it('drops a read that a newer one overtook', async () => {
    const answers: ((value: Settings) => void)[] = [];
    const f = fake({ get_settings: () => new Promise<Settings>((resolve) => answers.push(resolve)) });
    const store = new SettingsStore(f.transport);
    const first = store.load();
    const second = store.load();
    answers[1]?.(settings_record({ theme: 'dark' }));
    await second;
    answers[0]?.(settings_record({ theme: 'light' }));
    await first;
    expect(store.value?.theme).toBe('dark');
  });

  it.each([
    ['the theme', { theme: 'dark' }, false],
    ['the language', { language: 'en' }, false],
    ['hidden files', { show_hidden: true }, true],
  ] as const)('a change of %s lists the library again: %s', (_, change, lists) => {
    expect(changes_library(settings_record(), { ...settings_record(), ...change })).toBe(lists);
  });
});

describe('library store', () => {
  function library(over: Replies = {}) {
    let roots = [root('/lib')];
    const f = fake({
      list_roots: () => roots,
      get_index_status: () => ({ paused: false, tasks: [], failed_files: 0, conversion_states: [] }),
      list_files: () => [{ id: 1, path: '/lib/a.md', name: 'a.md' }],
      list_removed_directories: () => [],
      list_entries: (args) => [entry(`${(args as { path: string }).path}/a.md`)],
      ...over,
    });
    let expanded: string[] = [];
    const store = new LibraryStore(f.transport, { read: () => expanded, write: (paths) => (expanded = [...paths]) });
    return { f, store, set_roots: (next: Root[]) => (roots = next), expand: (paths: string[]) => (expanded = paths) };
  }

  it('loads the four lists and the open folders once', async () => {
    const { f, store, expand } = library();
    expand(['/lib/inner', '/elsewhere']);
    await store.reload();
    expect(f.calls.sort()).toEqual(['get_index_status', 'list_entries', 'list_files', 'list_removed_directories', 'list_roots']);
    expect(Object.keys(store.listings)).toEqual(['/lib/inner']);
    expect(store.roots.map((r) => r.path)).toEqual(['/lib']);
  });

  it('"data-changed" lists it again, coalesced, and keeps unchanged rows and the open listings', async () => {
    const { f, store, set_roots, expand } = library();
    await store.follow(() => undefined);
    await store.reload();
    await store.list_folder('/lib');
    const listing = store.listings['/lib'];
    const first = store.roots[0];
    expand(['/lib']);
    set_roots([root('/lib'), root('/new', 'indexing', 0)]);
    f.calls.length = 0;
    f.emit('data-changed', null);
    f.emit('data-changed', null);
    f.emit('data-changed', null);
    await vi.waitFor(() => expect(store.roots).toHaveLength(2));
    await settle();
    // One reload for the first event and at most one more for those during it.
    expect(f.count('list_roots')).toBeLessThanOrEqual(2);
    expect(store.roots[0]).toBe(first);
    expect(store.listings['/lib']).toBe(listing);
  });

  it('"index-progress" marks its root as indexing and keeps the payload, with no read', async () => {
    const { f, store } = library();
    await store.follow(() => undefined);
    await store.reload();
    f.calls.length = 0;
    const progress = { path: '/lib', count: 1, total: 4, stage: 'indexing' };
    f.emit('index-progress', progress);
    expect(store.progress).toEqual(progress);
    expect(store.roots[0]?.status).toBe('indexing');
    expect(store.indexing_roots).toEqual({ '/lib': true });
    const roots = store.roots;
    f.emit('index-progress', { ...progress, count: 2 });
    expect(store.roots).toBe(roots);
    f.emit('index-progress', { path: '/unknown', count: 0, total: 0 });
    expect(store.indexing_roots).toEqual({ '/lib': true });
    expect(f.calls).toEqual([]);
  });

  it('the end of a pass reads the folders and the index status again, and the folder is no longer marked', async () => {
    const { f, store, set_roots } = library();
    await store.follow(() => undefined);
    await store.reload();
    f.emit('index-progress', { path: '/lib', count: 0, total: 3, stage: 'indexing' });
    expect(store.roots[0]?.status).toBe('indexing');
    set_roots([root('/lib', 'partial', 2)]);
    f.calls.length = 0;
    // A pass that changed nothing sends no "data-changed": its last progress says it ended.
    f.emit('index-progress', { path: '/lib', count: 3, total: 3, stage: 'ready' });
    await vi.waitFor(() => expect(store.roots[0]?.status).toBe('partial'));
    expect(f.calls.sort()).toEqual(['get_index_status', 'list_roots']);
    expect(store.indexing_roots).toEqual({});
    expect(store.progress?.stage).toBe('ready');

    // A pass that changed something: "data-changed" follows at once, and its reload reads them alone.
    f.calls.length = 0;
    f.emit('index-progress', { path: '/lib', count: 3, total: 3, stage: 'ready' });
    f.emit('data-changed', null);
    await settle();
    await vi.waitFor(() => expect(f.count('list_files')).toBe(1));
    await settle();
    expect(f.count('list_roots')).toBe(1);
  });

  it('an index event during a reload outdates its result and the reload goes round once more', async () => {
    const gates: (() => void)[] = [];
    const { f, store } = library({ list_roots: () => new Promise((resolve) => gates.push(() => resolve([root('/lib')]))) });
    await store.follow(() => undefined);
    const done = store.reload();
    await vi.waitFor(() => expect(gates).toHaveLength(1));
    f.emit('index-progress', { path: '/lib', count: 1, total: 2 });
    gates[0]?.();
    await vi.waitFor(() => expect(gates).toHaveLength(2));
    gates[1]?.();
    await done;
    expect(f.count('list_roots')).toBe(2);
  });

  it('a folder opened while a reload lists it shares that read; a reload always reads afresh', async () => {
    const gates: (() => void)[] = [];
    const { f, store } = library({
      list_entries: (args) => new Promise((resolve) => gates.push(() => resolve([entry(`${(args as { path: string }).path}/a.md`)]))),
    });
    store.selected_folder = '/lib';
    const reload = store.reload();
    await vi.waitFor(() => expect(gates).toHaveLength(1));
    const opened = store.list_folder('/lib');
    expect(f.count('list_entries')).toBe(1);
    gates[0]?.();
    await Promise.all([reload, opened]);
    expect(store.listings['/lib']?.map((e) => e.path)).toEqual(['/lib/a.md']);

    const opening = store.list_folder('/lib');
    const again = store.reload();
    await vi.waitFor(() => expect(gates).toHaveLength(3));
    for (const gate of gates.slice(1)) gate();
    await Promise.all([opening, again]);
    expect(f.count('list_entries')).toBe(3);
  });

  it('a folder inside a removed folder loses its listing and its selection', async () => {
    const { store, expand } = library({ list_removed_directories: () => ['/lib/inner'] });
    expand(['/lib/inner/deep']);
    store.selected_folder = '/lib/inner';
    await store.reload();
    expect(store.listings).toEqual({});
    expect(store.selected_folder).toBeNull();
  });
});

describe('conversations store', () => {
  const conversation = (id: string, title = id): Conversation => ({ id, title, messages: [], updated: 1, deleted: false }) as unknown as Conversation;

  it('loads once, lists again on "history-changed", and takes a conversation from a reply in place', async () => {
    let list = [conversation('a'), conversation('b')];
    const f = fake({ list_conversations: () => list });
    const store = new ConversationsStore(f.transport);
    await store.follow(() => undefined);
    await store.reload();
    expect(store.list.map((c) => c.id)).toEqual(['a', 'b']);

    store.put(conversation('b', 'renamed'));
    store.put(conversation('c'));
    expect(store.list.map((c) => `${c.id}:${c.title}`)).toEqual(['c:c', 'a:a', 'b:renamed']);
    expect(f.count('list_conversations')).toBe(1);

    list = [conversation('c'), conversation('a')];
    f.emit('history-changed', null);
    await vi.waitFor(() => expect(store.list.map((c) => c.id)).toEqual(['c', 'a']));
    expect(f.count('list_conversations')).toBe(2);
  });
});

describe('notes store', () => {
  it('loads once, lists again on "data-changed", and is empty where notes cannot be listed', async () => {
    let fail = false;
    const note = { path: '/n.md', title: 'n' };
    const f = fake({
      list_notes: () => {
        if (fail) throw new Error('no notes');
        return [note];
      },
    });
    const store = new NotesStore(f.transport);
    await store.follow(() => undefined);
    await store.reload();
    expect(store.list).toEqual([note]);
    fail = true;
    f.emit('data-changed', null);
    await vi.waitFor(() => expect(store.list).toEqual([]));
    expect(f.count('list_notes')).toBe(2);
  });
});

describe('drafts store', () => {
  const doc = (path: string) => ({ path, name: path, body: '', hash: '', is_new: false });

  function drafts(answers: Answer[], save = vi.fn(async () => undefined)) {
    const f = fake({ delete_draft: () => null, list_drafts: () => [] });
    const asked: string[] = [];
    const store = new DraftsStore(f.transport, async (name, settle) => {
      asked.push(name);
      for (;;) {
        const answer = answers.shift() ?? 'cancel';
        try {
          return await settle(answer);
        } catch {
          // A failed save keeps the question: the next answer is taken.
        }
      }
    });
    store.register({ save, cancel_autosave: vi.fn() });
    store.discarded = vi.fn();
    return { f, store, asked, save };
  }

  it('a clean draft is left without a question; a changed one asks once at a time', async () => {
    const { store, asked } = drafts(['cancel']);
    await store.open(doc('/a.md'));
    expect(await store.close()).toBe(true);
    await store.open(doc('/a.md'));
    store.set_dirty(true);
    const first = store.confirm_unsaved();
    expect(await store.confirm_unsaved()).toBe(false);
    expect(await first).toBe(false);
    expect(asked).toEqual(['/a.md']);
    expect(store.draft?.path).toBe('/a.md');
  });

  it.each([
    ['save', true, 1, 0],
    ['discard', false, 0, 1],
  ] as const)('answered "%s": the draft may be left (kept open: %s)', async (answer, kept, saves, deletes) => {
    const { f, store, save } = drafts([answer]);
    await store.open(doc('/a.md'), { dirty: true });
    expect(await store.confirm_unsaved()).toBe(true);
    expect(save).toHaveBeenCalledTimes(saves);
    expect(f.count('delete_draft')).toBe(deletes);
    expect(store.discarded).toHaveBeenCalledTimes(deletes);
    expect(store.draft !== null).toBe(kept);
    expect(store.dirty).toBe(false);
  });

  it('a failed save keeps the question and the draft unsaved', async () => {
    const save = vi.fn(async () => {
      throw new Error('disk full');
    });
    const { store } = drafts(['save', 'cancel'], save);
    await store.open(doc('/a.md'), { dirty: true });
    expect(await store.open(doc('/b.md'))).toBe(false);
    expect(store.draft?.path).toBe('/a.md');
    expect(store.dirty).toBe(true);
    expect(store.opened).toBe(1);
  });
});
