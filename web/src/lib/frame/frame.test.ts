import { describe, expect, it } from 'vitest';
import { choose_root } from '../root';
import { frame_key_action, shortcut_label, type KeyState } from './keyboard';
import { external_link_target, resolve_theme } from './page';
import { CoalescedReload } from './reload';
import { is_default_document_root, is_indexed_file, resolve_view, start_view } from './start';

describe('start and views', () => {
  it('chooses the root component', () => {
    expect(choose_root(false, '?quick-search')).toBe('quick-search');
    expect(choose_root(false, '?quick-search=')).toBe('quick-search');
    expect(choose_root(true, '?quick-search')).toBe('web-login');
    expect(choose_root(false, '')).toBe('main');
  });

  it('opens on the start page, the discover page or, in a browser, the files', () => {
    const base = { browser: false, discover_visible: true, discover_start: false, start_page: 'search' };
    expect(start_view(base)).toBe('search');
    expect(start_view({ ...base, discover_start: true })).toBe('discover');
    expect(start_view({ ...base, discover_start: true, discover_visible: false })).toBe('search');
    expect(start_view({ ...base, browser: true, discover_start: true })).toBe('files');
    expect(start_view({ ...base, start_page: 'nonsense' })).toBe('ask');
    expect(resolve_view('files', true)).toBe('editor');
    expect(resolve_view('files', false)).toBe('files');
  });

  it('finds the default document folder by either separator', () => {
    expect(is_default_document_root('/home/u/Documents/nuv-davo')).toBe(true);
    expect(is_default_document_root('C:\\Users\\u\\Documents\\nuv-davo\\')).toBe(true);
    expect(is_default_document_root('/home/u/Documents/x/nuv-davo')).toBe(false);
  });

  it('counts a file as indexed while it is listed and not removed', () => {
    const files = [{ path: '/kb/a.md', index_status: 'indexed' }, { path: '/kb/b.md', index_status: 'removed' }, { path: '/kb/c.md' }];
    expect(is_indexed_file(files, '/kb/a.md')).toBe(true);
    expect(is_indexed_file(files, '/kb/b.md')).toBe(false);
    expect(is_indexed_file(files, '/kb/c.md')).toBe(true);
    expect(is_indexed_file(files, '/kb/song.mp3')).toBe(false);
  });
});

describe('coalesced library reloads', () => {
  it('runs exactly one more reload for three requests during one', async () => {
    let loads = 0;
    let release: () => void = () => undefined;
    const applied: number[] = [];
    const reload = new CoalescedReload(
      () => {
        loads += 1;
        const n = loads;
        return new Promise<number>((resolve) => (release = () => resolve(n)));
      },
      (n) => void applied.push(n),
    );
    const first = reload.request();
    const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
    await tick();
    reload.request();
    reload.request();
    reload.request();
    release();
    await tick();
    release();
    await first;
    expect(loads).toBe(2);
    expect(applied).toEqual([2]);
  });

  it('drops a failure that a newer request overtook, and passes on one that none did', async () => {
    let loads = 0;
    const reload = new CoalescedReload(
      async () => {
        loads += 1;
        if (loads === 1) {
          reload.request();
          throw new Error('first');
        }
        if (loads === 3) throw new Error('third');
        return loads;
      },
      () => undefined,
    );
    await reload.request();
    expect(loads).toBe(2);
    await expect(reload.request()).rejects.toThrow('third');
  });

  it('discards results an index event outdated', async () => {
    const applied: number[] = [];
    let loads = 0;
    const reload = new CoalescedReload(
      async () => {
        loads += 1;
        if (loads === 1) reload.bump();
        return loads;
      },
      (n) => void applied.push(n),
    );
    await reload.request();
    expect(applied).toEqual([2]);
  });
});

describe('keyboard and links', () => {
  const state: KeyState = { tutorial_open: false, dialog_open: false, narrow: true, drawer_open: true, view: 'ask' };
  const key = (k: string, ctrl = false) => ({ key: k, ctrlKey: ctrl, metaKey: false, altKey: false, shiftKey: false });

  it('answers the frame keys', () => {
    expect(frame_key_action(key('k', true), { ...state, dialog_open: true })).toBe('search');
    expect(frame_key_action(key('Escape'), { ...state, dialog_open: true })).toBeNull();
    expect(frame_key_action(key('Escape'), state)).toBe('close-drawer');
    expect(frame_key_action(key('k', true), { ...state, tutorial_open: true })).toBeNull();
    expect(frame_key_action(key('s', true), { ...state, view: 'editor' })).toBe('save-draft');
    expect(frame_key_action(key('s', true), { ...state, view: 'editor', read_only: true })).toBeNull();
    expect(frame_key_action(key('n', true), state)).toBe('new-conversation');
  });

  it('sends outside links out and keeps same-page anchors', () => {
    const base = 'http://nuv.localhost/index.html';
    expect(external_link_target('https://example.com/a', base)).toBe('https://example.com/a');
    expect(external_link_target('mailto:a@b.c', base)).toBe('mailto:a@b.c');
    expect(external_link_target('#part', base)).toBeNull();
    expect(external_link_target('javascript:alert(1)', base)).toBeNull();
    expect(resolve_theme('system', true)).toBe('dark');
    expect(resolve_theme('light', true)).toBe('light');
  });
});

describe('the quick-search shortcut as keys', () => {
  const cases: [string, boolean, string | null][] = [
    ['CommandOrControl+Shift+Space', false, 'Ctrl+Shift+Space'],
    ['CommandOrControl+Shift+Space', true, '⌘+Shift+Space'],
    ['ctrl + alt + KeyK', false, 'Ctrl+Alt+K'],
    ['Super+Digit7', false, 'Super+7'],
    ['Shift+esc', false, 'Shift+Esc'],
    ['Alt+F2', false, 'Alt+F2'],
    ['q', false, 'Q'],
    ['Ctrl++K', false, null],
    ['Hyper+K', false, null],
    ['', false, null],
  ];
  for (const [text, mac, expected] of cases) {
    it(`${JSON.stringify(text)}${mac ? ' on a Mac' : ''}`, () => expect(shortcut_label(text, mac)).toBe(expected));
  }
});
