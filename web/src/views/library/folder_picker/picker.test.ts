import { describe, expect, it } from 'vitest';
import { already_added, default_index_options, display_path, location_label } from './picker';
import { PICKER_TABS, shown_tabs } from './tabs';

describe('paths as shown', () => {
  it.each([
    ['\\\\?\\C:\\Users\\me', 'C:\\Users\\me'],
    ['\\\\?\\C:\\', 'C:\\'],
    ['\\\\?\\UNC\\server\\share\\docs', '\\\\server\\share\\docs'],
    ['/home/me', '/home/me'],
    ['\\\\server\\share', '\\\\server\\share'],
  ])('%s', (path, shown) => expect(display_path(path)).toBe(shown));
});

describe('quick location labels', () => {
  it.each([
    [{ kind: 'home', path: '/home/me' }, { key: '个人文件夹' }],
    [{ kind: 'downloads', path: '/home/me/Downloads' }, { key: '下载' }],
    [{ kind: 'fixed', path: '\\\\?\\D:\\', name: 'Data' }, { key: '{value0}（{value1}）', values: { value0: 'Data', value1: 'D:' } }],
    [{ kind: 'fixed', path: 'C:\\' }, { key: '本地磁盘（{value0}）', values: { value0: 'C:' } }],
    // The root of a Linux system keeps its one slash.
    [{ kind: 'fixed', path: '/', name: 'System' }, { key: '{value0}（{value1}）', values: { value0: 'System', value1: '/' } }],
    [{ kind: 'removable', path: '/media/me/USB' }, { key: '可移动磁盘（{value0}）', values: { value0: '/media/me/USB' } }],
    [{ kind: 'network', path: 'Z:\\', name: '   ' }, { key: '网络驱动器（{value0}）', values: { value0: 'Z:' } }],
    [{ kind: 'optical', path: 'E:\\' }, { key: '光盘驱动器（{value0}）', values: { value0: 'E:' } }],
  ] as const)('%o', (location, label) => expect(location_label(location)).toEqual(label));
});

describe('adding a folder', () => {
  it('starts from Markdown and texts, no code, no configuration, no conversion', () => {
    expect(default_index_options()).toEqual({
      file_types: { markdown: true, text: true, code: false, config: false },
      convert_other_formats: false,
    });
    // Each dialog edits its own copy.
    expect(default_index_options()).not.toBe(default_index_options());
  });

  it.each([
    ['/home/me/kb', [{ path: '/home/me/kb' }], true],
    ['\\\\?\\C:\\kb', [{ path: 'C:\\kb' }], true],
    ['/home/me/kb2', [{ path: '/home/me/kb' }], false],
    ['/home/me/kb/sub', [{ path: '/home/me/kb' }], false],
  ])('%s already added: %s', (path, roots, added) => expect(already_added(path, roots)).toBe(added));
});

describe('tabs', () => {
  it('shows the folder tab alone while the import tab has no content', () => {
    expect(PICKER_TABS.map((tab) => tab.value)).toEqual(['folders', 'imports']);
    const absent = PICKER_TABS.map((tab) => (tab.value === 'imports' ? { ...tab, load: null } : tab));
    expect(shown_tabs(absent).map((tab) => tab.value)).toEqual(['folders']);
    // The data sources provide the import tab.
    expect(shown_tabs().map((tab) => tab.value)).toEqual(['folders', 'imports']);
  });
});
