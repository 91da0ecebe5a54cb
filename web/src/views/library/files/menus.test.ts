import { describe, expect, it } from 'vitest';
import { action_label, menu_actions, type MenuTarget, type Mode } from './menus';

const file = (name: string, state: MenuTarget['state'] = 'indexed'): MenuTarget => ({ directory: false, root: false, state, name });
const folder: MenuTarget = { directory: true, root: false, state: 'indexed', name: 'notes' };
const root: MenuTarget = { directory: true, root: true, state: 'indexed', name: 'kb' };

describe('the menus of each mode', () => {
  it.each<[string, Mode, MenuTarget, string[]]>([
    ['desktop: a Markdown file', 'desktop', file('a.md'), ['open', 'open_original', 'reveal', 'share', 'reindex_file']],
    ['desktop: a PDF', 'desktop', file('a.pdf'), ['open', 'open_original', 'reveal', 'reindex_file']],
    ['desktop: a removed file is not reindexed', 'desktop', file('a.md', 'removed'), ['open', 'open_original', 'reveal', 'share']],
    ['desktop: a folder', 'desktop', folder, ['open', 'import_files', 'share', 'publish', 'reveal']],
    ['desktop: an indexed folder', 'desktop', root, ['open', 'import_files', 'share', 'publish', 'reveal', 'index_settings', 'remove_folder']],
    ['browser: a file', 'browser', file('a.md'), ['open', 'remove_file']],
    ['browser: a removed file', 'browser', file('a.md', 'removed'), ['open', 'restore_file']],
    ['browser: a folder', 'browser', folder, ['open']],
    ['browser: an indexed folder', 'browser', root, ['open']],
  ])('%s', (_case, mode, target, actions) => {
    expect(menu_actions(mode, target)).toEqual(actions);
  });

  it('offers in a browser page nothing that needs the desktop', () => {
    const desktop_only = ['share', 'publish', 'import_files', 'open_original', 'reveal', 'index_settings', 'remove_folder', 'reindex_file'];
    for (const target of [file('a.md'), file('b.png', 'removed'), folder, root])
      for (const action of menu_actions('browser', target)) expect(desktop_only).not.toContain(action);
  });

  it('names the file manager of the platform', () => {
    expect(action_label('reveal', true)).toBe('在 Finder 中打开');
    expect(action_label('reveal', false)).toBe('在文件资源管理器中打开');
  });
});
