// The settings dialog's state shared by its pages: the working copy, the typed secrets, the checks, and the
// one save through the frame.
import type { FrameContext } from '../../lib/frame/context';
import { failure_text } from '../../lib/i18n';
import { fill } from '../../lib/i18n/translate';
import type { ModelProxyWire, Settings } from '../../lib/records';
import { clone, empty_secrets, ensure_profile, is_dirty, save_arguments, validate, type Problem, type Ranges, type Secrets } from './working_copy';

// A part of the dialog's save that a page keeps outside the settings record (the CLI page's access switch):
// registered once the page was opened, saved after the settings, changed or not; `failure` is the text that
// reports its failure, with the reason as {value0}.
export interface SaveExtra {
  dirty(): boolean;
  save(): Promise<void>;
  failure: string;
}

export class SettingsEditor {
  draft = $state<Settings>() as Settings;
  original = $state.raw<Settings>() as Settings;
  secrets = $state<Secrets>(empty_secrets());
  saving = $state(false);
  // Set while a page runs something that must not be interrupted (a data-directory move, a clearing).
  blocked = $state(false);
  status = $state('');
  error = $state('');
  // Ranges of the runtime parameters, from the service's description once a panel has read it.
  ranges = $state<Ranges>({});
  // Problems of texts that a page reads into the record itself (the request-header editor), by field.
  page_problems = $state<Record<string, Problem>>({});
  readonly problems: Problem[] = $derived([...validate(this.draft, this.secrets, this.ranges), ...Object.values(this.page_problems)]);
  extras = $state<Record<string, SaveExtra>>({});
  readonly dirty: boolean = $derived(
    is_dirty(this.draft, this.original, this.secrets) || Object.values(this.extras).some((extra) => extra.dirty()),
  );
  readonly host: FrameContext;
  // Closes the dialog without asking (after all data was cleared).
  close: () => void = () => {};

  constructor(settings: Settings, host: FrameContext) {
    this.host = host;
    this.reset(settings);
  }

  reset(settings: Settings): void {
    const start = clone(settings);
    // The chosen answer model has its profile from the start, so opening the models page changes nothing.
    if (start.answer.model) ensure_profile(start, start.answer.model);
    this.original = clone(start);
    this.draft = start;
    this.secrets = empty_secrets();
    this.page_problems = {};
  }

  // The proxy as the dialog holds it, for the tests that go out through it.
  proxy(): ModelProxyWire {
    const proxy = this.draft.model_proxy;
    return {
      mode: proxy.mode,
      url: proxy.url.trim(),
      username: proxy.username.trim(),
      bypass: proxy.bypass.trim(),
      has_password: proxy.has_password,
      password: this.secrets.proxy_password === '' ? null : this.secrets.proxy_password,
    };
  }

  // Saves the working copy once: "save_settings" with the typed keys, then the frame reads the settings back.
  async save(): Promise<boolean> {
    if (this.saving || this.problems.length > 0) return false;
    this.saving = true;
    this.error = '';
    this.status = '';
    try {
      const { settings, keys } = save_arguments($state.snapshot(this.draft) as Settings, $state.snapshot(this.secrets) as Secrets);
      await this.host.save_settings(settings, keys);
      const saved = this.host.state().settings;
      this.reset(saved ?? (settings as Settings));
      for (const extra of Object.values(this.extras)) {
        try {
          await extra.save();
        } catch (error) {
          this.error = fill(extra.failure, { value0: failure_text(error) });
          return false;
        }
      }
      this.status = '设置已保存';
      return true;
    } catch (error) {
      this.error = error instanceof Error ? error.message : String(error);
      return false;
    } finally {
      this.saving = false;
    }
  }
}
