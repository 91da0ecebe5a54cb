// The translation chain. The interface's texts are Simplified Chinese and serve as their own keys; five
// dictionaries map them to the other languages. The native side reports its failures in Chinese too, and
// texts with a variable part are recognised through patterns built from the keys with placeholders.

import en from './dictionaries/en.json';
import es from './dictionaries/es.json';
import ja from './dictionaries/ja.json';
import ko from './dictionaries/ko.json';
import zh_cn from './dictionaries/zh-CN.json';
import zh_tw from './dictionaries/zh-TW.json';

export type Dictionary = Readonly<Record<string, string>>;
export type Values = Readonly<Record<string, unknown>>;

export const DICTIONARIES: Readonly<Record<string, Dictionary>> = {
  'zh-CN': zh_cn,
  en,
  'zh-TW': zh_tw,
  ja,
  ko,
  es,
};

const PLACEHOLDER = /\{(value[0-4])\}/g;
const CJK = /[\u3400-\u9fff]/;
const ERROR_PREFIX = 'Error: ';

export function fill(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => (Object.hasOwn(values, name) ? String(values[name]) : whole));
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

const PATTERNS = build_patterns(Object.keys(en));

function lookup(text: string, language: string): string | undefined {
  const own = DICTIONARIES[language];
  if (own && Object.hasOwn(own, text)) return own[text];
  if (language !== 'en' && language !== 'zh-CN' && Object.hasOwn(en, text)) return (en as Dictionary)[text];
  return undefined;
}

export function translate(text: string, language: string, values?: Values): string {
  const found = lookup(text, language);
  if (found !== undefined) return fill(found, values);
  if (language === 'zh-CN') return fill(text, values);
  if (!CJK.test(text)) return fill(text, values);
  for (const pattern of PATTERNS) {
    const match = pattern.regex.exec(text);
    if (!match) continue;
    const captured: Record<string, string> = {};
    pattern.names.forEach((name, i) => {
      captured[name] = match[i + 1] ?? '';
    });
    return fill(lookup(pattern.key, language) ?? pattern.key, captured);
  }
  if (text.startsWith(ERROR_PREFIX)) return ERROR_PREFIX + translate(text.slice(ERROR_PREFIX.length), language);
  return text;
}
