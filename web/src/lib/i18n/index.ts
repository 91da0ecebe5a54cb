// The current interface language and the translation function as stores: every component reads its texts
// through `$t`, so a language change redraws them.
import { derived, get, writable, type Readable } from 'svelte/store';
import { DEFAULT_LANGUAGE, is_language, locale_of } from './locales';
import { KEYS, read, write } from '../storage';
import { dictionary_loaded, load_dictionary, translate, type Values } from './translate';

export { browser_language, DEFAULT_LANGUAGE, LANGUAGE_CODES, LOCALES, locale_of } from './locales';
export { translate, type Values } from './translate';

export type Translate = (key: string, values?: Values) => string;

export const language = writable<string>(DEFAULT_LANGUAGE);
export const t: Readable<Translate> = derived(language, (code) => (key: string, values?: Values) =>
  translate(key, code, values),
);

let wanted = DEFAULT_LANGUAGE;
let ready: Promise<void> = Promise.resolve();

function show(code: string): void {
  language.set(code);
  if (typeof document !== 'undefined') document.documentElement.lang = code;
}

// Any value that is not a code of the registry (missing, unknown, differently cased) becomes the default.
// A language whose dictionary is not loaded yet is shown once it is (`language_ready`); the texts stay in
// the language shown until then. A dictionary that cannot be loaded leaves the texts in Chinese.
export function set_interface_language(code: unknown): string {
  const chosen = is_language(code) ? code : DEFAULT_LANGUAGE;
  wanted = chosen;
  write(KEYS.language, chosen);
  if (dictionary_loaded(chosen)) {
    show(chosen);
    ready = Promise.resolve();
  } else {
    const settle = () => {
      if (wanted === chosen) show(chosen);
    };
    ready = load_dictionary(chosen).then(settle, settle);
  }
  return chosen;
}

// Settles once the language last set is shown.
export function language_ready(): Promise<void> {
  return ready;
}

// At the page's start: the language last shown, until the settings name one; its dictionary is fetched
// beside the page's first requests. Settles once it is shown (or could not be loaded).
export function show_last_language(): Promise<void> {
  const code = read(KEYS.language);
  if (!is_language(code) || code === DEFAULT_LANGUAGE) return Promise.resolve();
  set_interface_language(code);
  return ready;
}

// The current language's locale for number and date formatting.
export function format_locale(): string {
  return locale_of(get(language)).format;
}

// The display text of a failure: error objects by their message, other values as text.
export function failure_text(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}
