// The CLI page's access switch, kept by the settings dialog while it is open (the page itself is remounted
// on every visit) and saved with the dialog's save, after the other settings.
import * as commands from '../../lib/commands';
import type { SaveExtra } from '../settings/editor.svelte';

export class CliAccess implements SaveExtra {
  enabled = $state(false);
  saved = $state(false);
  loaded = $state(false);
  readonly failure = '其他设置已保存，但 CLI 权限未保存：{value0}';

  constructor(private readonly save_access: (enabled: boolean) => Promise<unknown> = (enabled) => commands.save_cli_settings({ access: { enabled } })) {}

  // The service's value, once per dialog; a value the user already changed stays.
  take(enabled: boolean): void {
    if (!this.loaded) this.enabled = enabled;
    this.saved = enabled;
    this.loaded = true;
  }

  dirty(): boolean {
    return this.loaded && this.enabled !== this.saved;
  }

  async save(): Promise<void> {
    if (!this.loaded) return;
    const enabled = this.enabled;
    await this.save_access(enabled);
    this.saved = enabled;
  }
}
