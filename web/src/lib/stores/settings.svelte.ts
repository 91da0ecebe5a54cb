// The settings: read once at the start, read again on "settings-changed" (the newest read wins), and taken
// from the reply of a save, which is the record as the service stored it. The interface language follows
// them.
import { set_interface_language } from '../i18n';
import type { McpCredentials, Settings, SettingsInput } from '../records';
import { Sequence } from '../frame/reload';
import { Subscriptions, type StoreTransport } from './transport';

export interface SaveSettingsKeys {
  answerKey?: string;
  qipKey?: string;
  mcpCredentials?: { [serverId: string]: McpCredentials };
  mineruKey?: string;
}

// The settings that decide what the library lists show: a save that changes one of them lists the library
// again; any other change (the theme, the language, a model) leaves it as it is.
export const LIBRARY_SETTINGS = [
  'show_hidden',
  'excluded',
  'file_types',
  'convert_other_formats',
  'conversion_formats',
  'conversion_storage',
] as const satisfies readonly (keyof Settings)[];

export function changes_library(before: Settings | null, after: SettingsInput): boolean {
  if (before === null) return true;
  return LIBRARY_SETTINGS.some((key) => JSON.stringify(before[key]) !== JSON.stringify(after[key]));
}

const is_settings = (value: unknown): value is Settings =>
  value !== null && typeof value === 'object' && !Array.isArray(value) && 'theme' in value && 'language' in value;

export class SettingsStore {
  value = $state<Settings | null>(null);
  #transport: StoreTransport;
  #reads = new Sequence();
  #subscriptions = new Subscriptions();

  constructor(transport: StoreTransport) {
    this.#transport = transport;
  }

  async load(): Promise<Settings | null> {
    const mine = this.#reads.next();
    const value = await this.#transport.commands.get_settings();
    if (this.#reads.is_current(mine)) this.#take(value);
    return this.value;
  }

  // "settings-changed": read again; `failed` shows what could not be read.
  follow(failed: (error: unknown) => void): Promise<void> {
    return this.#subscriptions.add(this.#transport.listen('settings-changed', () => void this.load().catch(failed)));
  }

  stop(): void {
    this.#subscriptions.release();
  }

  // Saves them; the stored record comes back in the reply (read again where a service answers without it).
  async save(next: SettingsInput, keys: SaveSettingsKeys = {}): Promise<Settings | null> {
    const mine = this.#reads.next();
    const reply: unknown = await this.#transport.commands.save_settings({
      settings: next,
      answerKey: keys.answerKey ?? '',
      qipKey: keys.qipKey ?? '',
      mcpCredentials: keys.mcpCredentials ?? {},
      mineruKey: keys.mineruKey ?? '',
    });
    if (is_settings(reply)) {
      if (this.#reads.is_current(mine)) this.#take(reply);
      return this.value;
    }
    return this.load();
  }

  // The theme switched between light and dark (from the one shown), with no key changed.
  toggle_theme(shown: 'light' | 'dark'): Promise<Settings | null> {
    if (this.value === null) return Promise.resolve(null);
    return this.save({ ...$state.snapshot(this.value), theme: shown === 'dark' ? 'light' : 'dark' });
  }

  clear(): void {
    this.#reads.next();
  }

  #take(value: Settings | null): void {
    this.value = is_settings(value) ? value : null;
    set_interface_language(this.value?.language);
  }
}
