// The translation chain. The interface's texts are Simplified Chinese and serve as their own keys; five
// dictionaries map them to the other languages. The native side reports its failures in Chinese too, and
// texts with a variable part are recognised through patterns built from the keys with placeholders.
//
// Only the Chinese one is part of the start script: each of the others is a chunk of its own, loaded when its
// language is chosen (with English, every other language's fallback). Until then a text stays as it is.

import zh_cn from './dictionaries/zh-CN.json';
import { locale_of } from './locales';

export type Dictionary = Readonly<Record<string, string>>;
export type Values = Readonly<Record<string, unknown>>;

const LOADERS: Readonly<Record<string, () => Promise<unknown>>> = Object.fromEntries(
  Object.entries(import.meta.glob(['./dictionaries/*.json', '!./dictionaries/zh-CN.json'], { import: 'default' })).map(
    ([path, load]) => [path.slice('./dictionaries/'.length, -'.json'.length), load],
  ),
);

const DICTIONARIES: Record<string, Dictionary> = { 'zh-CN': zh_cn };
const loading = new Map<string, Promise<void>>();

// The dictionaries `code` needs: its own and, for a language other than the two Chinese-keyed defaults, English.
function needed(code: string): string[] {
  return code === 'zh-CN' || !Object.hasOwn(LOADERS, code) ? [] : code === 'en' ? ['en'] : [code, 'en'];
}

export function dictionary_loaded(code: string): boolean {
  return needed(code).every((name) => Object.hasOwn(DICTIONARIES, name));
}

// Loads what `code` needs; a load that failed is tried again by the next call.
export function load_dictionary(code: string): Promise<void> {
  return Promise.all(
    needed(code).map((name) => {
      if (Object.hasOwn(DICTIONARIES, name)) return undefined;
      let pending = loading.get(name);
      if (!pending) {
        pending = (LOADERS[name] as () => Promise<unknown>)().then(
          (dictionary) => {
            DICTIONARIES[name] = dictionary as Dictionary;
            if (name === 'en') patterns = null;
          },
          (error: unknown) => {
            loading.delete(name);
            throw error;
          },
        );
        loading.set(name, pending);
      }
      return pending;
    }),
  ).then(() => undefined);
}

const PLACEHOLDER = /\{(value[0-4])\}/g;
const CJK = /[\u3400-\u9fff]/;
const ERROR_PREFIX = 'Error: ';

// A word that follows a count: "{value0:one=link;other=links}" picks the form of the language's plural
// rules for the number value0 holds ("other" when the rules name a form the text lacks).
const PLURAL = /\{(value[0-4]):([^{}]*)\}/g;

const number_formats = new Map<string, Intl.NumberFormat>();
const plural_rules = new Map<string, Intl.PluralRules>();

function cached<T>(cache: Map<string, T>, locale: string, make: () => T): T {
  let found = cache.get(locale);
  if (found === undefined) {
    found = make();
    cache.set(locale, found);
  }
  return found;
}

function plural_form(forms: string, count: unknown, locale: string): string {
  const table = new Map(forms.split(';').map((form) => {
    const at = form.indexOf('=');
    return [form.slice(0, at).trim(), form.slice(at + 1)] as const;
  }));
  const n = typeof count === 'number' ? count : Number(count);
  const category = Number.isFinite(n) ? cached(plural_rules, locale, () => new Intl.PluralRules(locale)).select(n) : 'other';
  return table.get(category) ?? table.get('other') ?? '';
}

// A value as the text shows it: whole numbers with the locale's digit grouping ("1,000", "1.000"), the rest as
// they are.
function shown(value: unknown, locale: string | undefined): string {
  if (locale && typeof value === 'number' && Number.isInteger(value)) {
    return cached(number_formats, locale, () => new Intl.NumberFormat(locale, { useGrouping: true, maximumFractionDigits: 0 })).format(value);
  }
  return String(value);
}

export function fill(text: string, values?: Values, locale?: string): string {
  if (!values) return text;
  const counted = text.includes(':') && locale ? text.replace(PLURAL, (whole, name: string, forms: string) => (Object.hasOwn(values, name) ? plural_form(forms, values[name], locale) : whole)) : text;
  return counted.replace(PLACEHOLDER, (whole, name: string) => (Object.hasOwn(values, name) ? shown(values[name], locale) : whole));
}

interface Pattern {
  key: string;
  names: string[];
  regex: RegExp;
}

function escape_regex(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// One pattern per "en" key with a placeholder, longest key first.
function build_patterns(keys: string[]): Pattern[] {
  const patterns: Pattern[] = [];
  for (const key of keys) {
    const names: string[] = [];
    let source = '';
    let last = 0;
    for (const match of key.matchAll(PLACEHOLDER)) {
      source += escape_regex(key.slice(last, match.index));
      source += '([\\s\\S]*?)';
      names.push(match[1] as string);
      last = match.index + match[0].length;
    }
    if (names.length === 0) continue;
    source += escape_regex(key.slice(last));
    patterns.push({ key, names, regex: new RegExp(`^${source}$`) });
  }
  return patterns.sort((a, b) => b.key.length - a.key.length);
}

// Built from the English keys once they are there.
let patterns: Pattern[] | null = null;

function english_patterns(): Pattern[] {
  const en = DICTIONARIES['en'];
  if (!en) return [];
  patterns ??= build_patterns(Object.keys(en));
  return patterns;
}

function lookup(text: string, language: string): string | undefined {
  const own = DICTIONARIES[language];
  if (own && Object.hasOwn(own, text)) return own[text];
  const en = DICTIONARIES['en'];
  if (language !== 'en' && language !== 'zh-CN' && en && Object.hasOwn(en, text)) return en[text];
  return undefined;
}

export function translate(text: string, language: string, values?: Values): string {
  const locale = locale_of(language).format;
  const found = lookup(text, language);
  if (found !== undefined) return fill(found, values, locale);
  if (language === 'zh-CN') return fill(text, values, locale);
  if (!CJK.test(text)) return fill(text, values, locale);
  for (const pattern of english_patterns()) {
    const match = pattern.regex.exec(text);
    if (!match) continue;
    const captured: Record<string, string> = {};
    pattern.names.forEach((name, i) => {
      captured[name] = match[i + 1] ?? '';
    });
    return fill(lookup(pattern.key, language) ?? pattern.key, captured, locale);
  }
  if (text.startsWith(ERROR_PREFIX)) return ERROR_PREFIX + translate(text.slice(ERROR_PREFIX.length), language);
  return text;
}
