import { describe, expect, it } from 'vitest';
import type { CliSettings } from '../../lib/records';
import { CliAccess } from './access.svelte';
import { action_report, cli_actions, cli_installation, harness_rows, other_agent_command, path_folder } from './cli';

const settings: CliSettings = {
  access: { enabled: true },
  installations: [
    { name: 'cli', path: '/home/u/.local/bin/nuv', installed: true, version: '1.0.1' },
    { name: 'claude-code', path: '/home/u/.claude/skills/nuv/SKILL.md', installed: false, version: null },
    { name: 'codex', path: '/home/u/.codex/skills/nuv/SKILL.md', installed: true, version: '1.0.1' },
    { name: 'opencode', path: '/home/u/.config/opencode/skills/nuv/SKILL.md', installed: false, version: null },
  ],
  install_error: null,
  skill_url: 'http://127.0.0.1:4567/nuv-davo.md',
};

describe('the CLI page', () => {
  it('shows one row per harness, with its name and terminal command, and the CLI apart', () => {
    const rows = harness_rows(settings);
    expect(rows.map((r) => [r.name, r.label, r.command])).toEqual([
      ['claude-code', 'Claude Code', 'nuv install claude-code'],
      ['codex', 'Codex', 'nuv install codex'],
      ['opencode', 'OpenCode', 'nuv install opencode'],
    ]);
    expect(harness_rows({ installations: [{ name: 'cursor', path: '', installed: false, version: null }] })).toEqual([]);
    expect(cli_installation(settings)?.path).toBe('/home/u/.local/bin/nuv');
    expect(cli_installation({ installations: [] })).toBeNull();
  });

  it('tells other agents where the skill document is', () => {
    expect(other_agent_command(settings.skill_url)).toBe('set up: http://127.0.0.1:4567/nuv-davo.md');
  });

  it.each([
    ['/home/u/.local/bin/nuv', '/home/u/.local/bin'],
    ['C:\\Users\\u\\.local/bin\\nuv.exe', 'C:\\Users\\u\\.local/bin'],
    ['nuv', 'nuv'],
  ])('puts the folder of %s on the PATH', (path, folder) => {
    expect(path_folder(path)).toBe(folder);
  });

  it.each<[string, Parameters<typeof cli_actions>[0], string | null, string[]]>([
    ['nothing installed', null, '1.0.1', ['安装 CLI']],
    ['a foreign or changed file', { name: 'cli', path: 'p', installed: false, version: null }, '1.0.1', ['安装 CLI']],
    ['the same version', { name: 'cli', path: 'p', installed: true, version: '1.0.1' }, '1.0.1', ['重新安装 CLI', '卸载 CLI']],
    ['another version', { name: 'cli', path: 'p', installed: true, version: '0.9.0' }, '1.0.1', ['升级 CLI', '卸载 CLI']],
    ['the desktop version unknown', { name: 'cli', path: 'p', installed: true, version: '0.9.0' }, null, ['重新安装 CLI', '卸载 CLI']],
  ])('offers for %s', (_, cli, version, labels) => {
    expect(cli_actions(cli, version).map((a) => a.label)).toEqual(labels);
    expect(cli_actions(cli, version).map((a) => a.uninstall)).toEqual(labels.map((l) => l === '卸载 CLI'));
  });

  it('reports an action in its own words', () => {
    expect(action_report('Codex', false)).toEqual({ key: '{value0} 已安装。', value: 'Codex' });
    expect(action_report('Codex', true)).toEqual({ key: '{value0} 已卸载。', value: 'Codex' });
  });
});

describe('the access switch', () => {
  it('keeps the user change across visits and saves only what it holds', async () => {
    const sent: boolean[] = [];
    const access = new CliAccess(async (enabled) => sent.push(enabled));
    expect(access.dirty()).toBe(false);
    await access.save();
    expect(sent).toEqual([]);
    access.take(true);
    access.enabled = false;
    expect(access.dirty()).toBe(true);
    access.take(true);
    expect(access.enabled).toBe(false);
    await access.save();
    expect(sent).toEqual([false]);
    expect(access.dirty()).toBe(false);
  });

  it('stays unsaved when the service refuses', async () => {
    const access = new CliAccess(async () => {
      throw new Error('NUV 请求等待超时');
    });
    access.take(false);
    access.enabled = true;
    await expect(access.save()).rejects.toThrow('NUV 请求等待超时');
    expect(access.dirty()).toBe(true);
  });
});
