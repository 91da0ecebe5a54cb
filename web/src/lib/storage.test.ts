// @vitest-environment jsdom
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as storage from './storage';
import type { UpdateInfo, UpdateSettingsInput } from './records';
import { check_update, updateDownload, updateState } from './stores/updates';

beforeEach(() => localStorage.clear());

describe('local storage values', () => {
  it.each([
    ['900', 520],
    ['abc', 340],
    ['200', 260],
    ['0', 340],
    [null, 340],
    ['333.4', 333.4],
  ])('list width %s is %d', (stored, width) => {
    expect(storage.list_width(stored)).toBe(width);
  });

  it('keeps eight distinct searches, newest first', () => {
    for (const text of ['a', 'b', 'a']) storage.record_search(text);
    expect(storage.search_history()).toEqual(['a', 'b']);
    for (const text of ['c', 'd', 'e', 'f', 'g', 'h', 'i']) storage.record_search(text);
    expect(storage.search_history()).toEqual(['i', 'h', 'g', 'f', 'e', 'd', 'c', 'a']);
  });

  it('uses plain search without a decision model until the user chooses', () => {
    expect(storage.search_mode(false)).toBe('search');
    expect(storage.search_mode(true)).toBe('deep_search');
    storage.choose_search_mode('deep_search');
    expect(storage.search_mode(false)).toBe('deep_search');
  });

  it('clears every "nuv." key, keeping the access code in browser mode', () => {
    localStorage.setItem('nuv.web.code', 'c');
    localStorage.setItem('nuv.onboarding.seen', '1');
    localStorage.setItem('nuv.search.history', '[]');
    localStorage.setItem('pf-ui-lang', 'en');
    sessionStorage.setItem('nuv.discover.sharing-view', 'home');
    storage.clear_local_keys(true);
    expect(Object.keys(localStorage).sort()).toEqual(['nuv.web.code', 'pf-ui-lang']);
    storage.clear_local_keys(false);
    expect(Object.keys(localStorage)).toEqual(['pf-ui-lang']);
    expect(sessionStorage.getItem('nuv.discover.sharing-view')).toBe('home');
    expect(storage.onboarding_seen()).toBe(false);
  });

  it('reads the discover and figure preferences by their rules', () => {
    expect(storage.discover_visible()).toBe(true);
    localStorage.setItem('nuv.discover.visible', 'no');
    expect(storage.discover_visible()).toBe(true);
    localStorage.setItem('nuv.discover.visible', '0');
    expect(storage.discover_visible()).toBe(false);
    localStorage.setItem('nuv.answer.figureDisplay', 'carousel');
    expect(storage.figure_display()).toBe('inline');
  });
});

describe('update store', () => {
  it('runs one check per settings text and keeps only the newest answer', async () => {
    const pending: Array<(value: UpdateInfo) => void> = [];
    const call = (args: { config: UpdateSettingsInput }) => {
      expect(args.config.source).toBeDefined();
      return new Promise<UpdateInfo>((resolve) => pending.push(resolve));
    };
    const info = (latest_version: string): UpdateInfo => ({
      current_version: '1.0',
      latest_version,
      available: true,
      notes: '',
      download_url: null,
    });
    const first = check_update({ source: 'github' }, true, call);
    const again = check_update({ source: 'github' }, true, call);
    expect(pending.length).toBe(1);
    const changed = check_update({ source: 'website' }, false, call);
    expect(pending.length).toBe(2);
    pending[1]?.(info('2.0'));
    pending[0]?.(info('1.0'));
    await Promise.all([first, again, changed]);
    expect(get(updateState)).toMatchObject({ checking: false, info: { latest_version: '2.0' } });
    updateDownload.update((d) => ({ ...d, stage: 'ready' }));
    await check_update({ source: 'github', follow_language: true }, false, call);
    expect(pending.length).toBe(2);
    updateDownload.update((d) => ({ ...d, stage: 'idle' }));
  });

  it('keeps an automatic check\'s failure out of sight, and shows one the user asked for', async () => {
    const offline = () => Promise.reject(new Error('Could not resolve host: updates.example'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await check_update({ source: 'github', follow_language: false }, true, offline);
    expect(get(updateState)).toMatchObject({ checking: false, info: null, error: '' });
    expect(warn).toHaveBeenCalledOnce();
    await check_update({ source: 'website', follow_language: false }, false, offline);
    expect(get(updateState).error).toBe('Could not resolve host: updates.example');
    warn.mockRestore();
  });
});
