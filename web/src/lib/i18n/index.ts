// The current interface language and the translation function as stores: every component reads its texts
// through `$t`, so a language change redraws them.
import { derived, get, writable, type Readable } from 'svelte/store';
import { DEFAULT_LANGUAGE, is_language, locale_of } from './locales';
import { translate, type Values } from './translate';

export { browser_language, DEFAULT_LANGUAGE, LANGUAGE_CODES, LOCALES, locale_of } from './locales';
export { translate, type Values } from './translate';

export type Translate = (key: string, values?: Values) => string;

export const language = writable<string>(DEFAULT_LANGUAGE);
export const t: Readable<Translate> = derived(language, (code) => (key: string, values?: Values) =>
  translate(key, code, values),
);

// Any value that is not a code of the registry (missing, unknown, differently cased) becomes the default.
export function set_interface_language(code: unknown): string {
  const chosen = is_language(code) ? code : DEFAULT_LANGUAGE;
  language.set(chosen);
  if (typeof document !== 'undefined') document.documentElement.lang = chosen;
  return chosen;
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
