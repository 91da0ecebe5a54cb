// The rules of the chat-import, artifact and Apify dialogs.
import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import type { ChatSession } from '../../lib/records';
import { AGENTS, chat_destination, last_part } from './agents';
import { chosen_count, empty_selection, is_chosen, scan_possible, tick, toggle_all } from './artifacts/artifacts';
import { frequency_of, item_label, last_run_text, minutes_of, paging_of, processed_count, project_label, toggle_page } from './chat/chat';
import {
  add_totals,
  apify_runs,
  drop_run,
  no_totals,
  outside_schema,
  pages_valid,
  parse_input,
  preset_input,
  propose_mapping,
  run_busy,
  schema_defaults,
  TEXT_BAD_ADDRESS,
  TEXT_INPUT_NOT_OBJECT,
  update_run,
  type ApifyRun,
} from './online/apify';

describe('chat import', () => {
  it.each([
    ['C:\\Users\\u\\Chats\\', 'C:\\Users\\u\\Chats\\claude code'],
    ['/home/u/chats', '/home/u/chats/claude code'],
    ['/home/u/chats/', '/home/u/chats/claude code'],
    ['', ''],
  ])('puts chats of %j under %j', (folder, destination) => expect(chat_destination(folder, AGENTS[0]!)).toBe(destination));

  it.each([
    [30, '30'],
    [720, '720'],
    [null, 'daily'],
    [45, 'daily'],
  ])('shows the interval %j as %j', (minutes, frequency) => expect(frequency_of(minutes)).toBe(frequency));

  it('sends the frequencies as minutes, daily as none', () => {
    expect(['30', '60', '360', '720', 'daily'].map(minutes_of)).toEqual([30, 60, 360, 720, null]);
  });

  it('describes the last scheduled run only when both its time and result are known', () => {
    const tr = (key: string, values?: Record<string, unknown>) => `${key}${values ? JSON.stringify(values) : ''}`;
    const schedule = { enabled: true, time: '09:00', interval_minutes: null, source_root: null, include_tools: false };
    expect(last_run_text({ schedule, last_run_at: null, last_run: { changed: 1, failed: 0, error: null } }, 'en', tr)).toBe('');
    const text = last_run_text({ schedule, last_run_at: 1_700_000_000, last_run: { changed: 3, failed: 1, error: 'x' } }, 'en', tr);
    expect(text.split(' · ')).toHaveLength(3);
    expect(text).toContain('新增或更新 {value0} 条，失败 {value1} 条{"value0":3,"value1":1}');
  });

  it.each([
    [{ total: 10, page: 0, page_size: 20 }, { shown: false, pages: 1, previous: false, next: false }],
    [{ total: 41, page: 0, page_size: 20 }, { shown: true, pages: 3, previous: false, next: true }],
    [{ total: 40, page: 1, page_size: 20 }, { shown: true, pages: 2, previous: true, next: false }],
  ])('pages %j as %j', (catalog, paging) => expect(paging_of(catalog)).toEqual(paging));

  it('selects a whole page, and clears it when all of it was chosen', () => {
    const session = (id: string): ChatSession => ({ id, title: id, project: '', updated: '', paths: [] });
    const page = [session('a'), session('b')];
    const once = toggle_page(new Map([['z', session('z')]]), page);
    expect([...once.keys()]).toEqual(['z', 'a', 'b']);
    expect([...toggle_page(once, page).keys()]).toEqual(['z']);
  });

  it('labels results and counts what did not fail', () => {
    expect(['imported', 'updated', 'skipped', 'failed', 'odd'].map(item_label)).toEqual(['已导入', '已更新', '未变化', '导入失败', '导入失败']);
    expect(processed_count([{ path: 'a', status: 'failed', error: 'e' }, { path: 'b', status: 'skipped', error: null }])).toBe(1);
    expect(project_label('/home/u/src/davo/')).toBe('davo');
    expect(project_label('')).toBe('未知项目');
    expect(last_part('C:\\a\\b.md')).toBe('b.md');
  });
});

describe('artifact selection', () => {
  it('starts with everything chosen; ticking off makes exceptions', () => {
    let selection = empty_selection();
    expect(chosen_count(selection, 5)).toBe(5);
    selection = tick(selection, 'a', false);
    expect(selection).toEqual({ exclude_all: false, exceptions: ['a'] });
    expect(is_chosen(selection, 'a')).toBe(false);
    expect(chosen_count(selection, 5)).toBe(4);
    selection = tick(selection, 'a', true);
    expect(selection.exceptions).toEqual([]);
  });

  it('"全选" off chooses nothing; ticking then lists what to import', () => {
    let selection = toggle_all(tick(empty_selection(), 'x', false), false);
    expect(selection).toEqual({ exclude_all: true, exceptions: [] });
    expect(chosen_count(selection, 5)).toBe(0);
    selection = tick(selection, 'b', true);
    expect(is_chosen(selection, 'b')).toBe(true);
    expect(chosen_count(selection, 5)).toBe(1);
    expect(toggle_all(selection, true)).toEqual({ exclude_all: false, exceptions: [] });
  });

  it.each([
    [[], true, null, [], false],
    [['pdf'], true, null, [], true],
    [['pdf'], false, null, [], false],
    [['pdf'], false, '/deliveries', [], true],
    [['pdf'], false, null, ['/found'], true],
  ] as const)('formats %j, reading chats %s, folder %j, detected %j: scan %s', (formats, chats, directory, detected, possible) => {
    expect(scan_possible(formats, chats, directory, detected)).toBe(possible);
  });
});

describe('Apify', () => {
  it('builds the crawler input from one address', () => {
    expect(preset_input('https://example.com/docs', true, 20)).toEqual({
      input: {
        startUrls: [{ url: 'https://example.com/docs' }],
        saveMarkdown: true,
        saveHtml: false,
        saveScreenshots: false,
        respectRobotsTxtFile: true,
        maxCrawlDepth: 20,
        maxCrawlPages: 20,
      },
    });
    expect(preset_input('https://example.com', false, 20)).toMatchObject({ input: { maxCrawlDepth: 0, maxCrawlPages: 1 } });
  });

  it.each(['ftp://example.com', 'https://user:pw@example.com', 'https://user@example.com', 'not an address', 'javascript:alert(1)'])(
    'refuses the address %j',
    (address) => expect(preset_input(address, true, 20)).toEqual({ error: TEXT_BAD_ADDRESS }),
  );

  it.each([
    ['20', true],
    ['1', true],
    ['0', false],
    ['-3', false],
    ['2.5', false],
    ['', false],
  ])('pages %j valid: %s', (text, valid) => expect(pages_valid(text)).toBe(valid));

  it('takes schema defaults but no secrets, and reads raw parameters only as an object', () => {
    expect(schema_defaults({ a: { default: 1 }, b: { default: 'x', isSecret: true }, c: { editor: 'password', default: 'p' }, d: {} })).toEqual({ a: 1 });
    expect(parse_input('{"a":1}')).toEqual({ input: { a: 1 } });
    expect(parse_input('[1]')).toEqual({ error: TEXT_INPUT_NOT_OBJECT });
    expect(parse_input('{')).toEqual({ error: TEXT_INPUT_NOT_OBJECT });
    expect(outside_schema({ a: 1, z: 2 }, { a: {} })).toBe(true);
    expect(outside_schema({ a: 1 }, { a: {} })).toBe(false);
  });

  it('proposes the first present field of each kind', () => {
    expect(propose_mapping(['/name', '/link', '/placeId', '/text', '/markdown'])).toEqual({ title: '/name', url: '/link', id: '/placeId', content: ['/markdown'] });
    expect(propose_mapping(['/other'])).toEqual({ title: null, url: null, id: null, content: [] });
  });

  it('sums import pages and counts busy phases', () => {
    const totals = add_totals(add_totals(no_totals(), { imported: 2, updated: 1, empty: 1 }), { imported: 1, skipped: 'x' });
    expect(totals).toEqual({ imported: 3, updated: 1, skipped: 0, conflicts: 0, empty: 1 });
    expect(['starting', 'running', 'cancelling', 'loading-preview', 'importing'].every((phase) => run_busy(phase as ApifyRun['phase']))).toBe(true);
    expect(['preview', 'preview-error', 'import-error', 'done', 'failed', 'aborted'].some((phase) => run_busy(phase as ApifyRun['phase']))).toBe(false);
  });

  it('keeps runs per connection until one is dropped', () => {
    const run = { connection: 'c', phase: 'running' } as ApifyRun;
    apify_runs.set({ c: run });
    update_run('c', { phase: 'done' });
    update_run('missing', { phase: 'failed' });
    expect(Object.keys(get(apify_runs))).toEqual(['c']);
    expect(get(apify_runs).c?.phase).toBe('done');
    drop_run('c');
    expect(get(apify_runs)).toEqual({});
  });
});
