// The settings dialog's one save with the CLI page's switch: the settings first, then the switch, changed
// or not; a refused switch is reported as such and keeps the dialog's changes.
import { describe, expect, it } from 'vitest';
import { settings as sample } from '../../lib/commands/samples';
import type { FrameContext } from '../../lib/frame/context';
import type { Settings } from '../../lib/records';
import { SettingsEditor } from '../settings/editor.svelte';
import { clone } from '../settings/working_copy';
import { CliAccess } from './access.svelte';

function editor_with(calls: string[], refuse = false) {
  let stored = clone(sample as unknown as Settings);
  const host = {
    state: () => ({ settings: stored }),
    save_settings: async (settings: Settings) => {
      calls.push('save_settings');
      stored = clone(settings);
    },
  } as unknown as FrameContext;
  const editor = new SettingsEditor(stored, host);
  const access = new CliAccess(async (enabled) => {
    calls.push(`save_cli_settings ${enabled}`);
    if (refuse) throw new Error('NUV 请求等待超时');
  });
  editor.extras.cli = access;
  return { editor, access };
}

describe('the dialog save with the CLI switch', () => {
  it('saves the settings, then the switch; the switch alone makes the dialog dirty', async () => {
    const calls: string[] = [];
    const { editor, access } = editor_with(calls);
    access.take(false);
    expect(editor.dirty).toBe(false);
    access.enabled = true;
    expect(editor.dirty).toBe(true);
    expect(await editor.save()).toBe(true);
    expect(calls).toEqual(['save_settings', 'save_cli_settings true']);
    expect(editor.dirty).toBe(false);
    expect(editor.status).toBe('设置已保存');
  });

  it('reports a refused switch after the other settings were saved', async () => {
    const calls: string[] = [];
    const { editor, access } = editor_with(calls, true);
    access.take(true);
    access.enabled = false;
    expect(await editor.save()).toBe(false);
    expect(calls).toEqual(['save_settings', 'save_cli_settings false']);
    expect(editor.error).toBe('其他设置已保存，但 CLI 权限未保存：NUV 请求等待超时');
    expect(editor.dirty).toBe(true);
  });
});
