// The locale registry: the interface languages, the fallback language and per language its label, formatting
// locale, help-page segment and reader language. The desktop carries the same text
// (protocol/locale_registry.cpp); a test keeps the two equal.
import registry from './locales.json';

export interface InterfaceLocale {
  label: string;
  format: string;
  docs: string;
  fold: string;
  tray: { open: string; quit: string; quickSearch: string };
}

export const LOCALES: Readonly<Record<string, InterfaceLocale>> = registry.languages;
export const DEFAULT_LANGUAGE: string = registry.defaultLanguage;
export const LANGUAGE_CODES: readonly string[] = Object.keys(registry.languages);

export function is_language(code: unknown): code is string {
  return typeof code === 'string' && Object.hasOwn(LOCALES, code);
}

export function locale_of(code: string): InterfaceLocale {
  return (LOCALES[code] ?? LOCALES[DEFAULT_LANGUAGE]) as InterfaceLocale;
}

// The browser's own language tag to an interface language: Chinese by its likely script, else the tag's base
// name, else its primary language, else English.
export function browser_language(tag: string | null | undefined): string {
  let locale: Intl.Locale;
  try {
    locale = new Intl.Locale(tag ?? '');
  } catch {
    return 'en';
  }
  if (locale.language === 'zh') {
    const script = locale.maximize().script;
    return script === 'Hant' ? 'zh-TW' : 'zh-CN';
  }
  if (is_language(locale.baseName)) return locale.baseName;
  if (is_language(locale.language)) return locale.language;
  return 'en';
}
