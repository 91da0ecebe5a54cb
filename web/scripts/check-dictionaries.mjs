// Checks the interface's dictionaries. Fails when
// - a Chinese text literal of web/src, or of a user-facing message of the native side, has no "en" entry;
// - a language lacks a key of "en" (or has one that "en" lacks);
// - the placeholder set of a translation differs from that of its key.
// Usage: node web/scripts/check-dictionaries.mjs [--missing]   (--missing prints the absent keys as JSON)
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const repo = join(web, '..');
const dictionaries_dir = join(web, 'src/lib/i18n/dictionaries');
const LANGUAGES = ['en', 'zh-TW', 'ja', 'ko', 'es'];
const CJK = /[\u3400-\u9fff]/;
const PLACEHOLDER = /\{value[0-9]+\}/g;

// Native folders whose literals are messages the interface may show; tests, benchmarks and fuzz targets are
// not, and the locale registry holds language names, not messages.
const NATIVE_DIRS = ['src', 'client', 'cli', 'protocol', 'platform', 'standin'];
const NATIVE_SKIP = new Set(['protocol/locale_registry.cpp']);

function walk(dir, accept, out = []) {
  let names;
  try {
    names = readdirSync(dir);
  } catch {
    return out;
  }
  for (const name of names) {
    if (name === 'node_modules' || name === 'tests' || name === 'dist' || name.startsWith('.')) continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, accept, out);
    else if (accept(path)) out.push(path);
  }
  return out;
}

// Removes comments, keeping string literals (a "//" inside quotes is not a comment).
function strip_comments(text) {
  return text.replace(/("(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'|`(?:\\.|[^`\\])*`)|\/\*[\s\S]*?\*\/|\/\/[^\n]*|<!--[\s\S]*?-->/g,
    (whole, literal) => (literal ? literal : ''));
}

function literals(text, quotes) {
  const found = [];
  const pattern = quotes === 'js'
    ? /"((?:\\.|[^"\\\n])*)"|'((?:\\.|[^'\\\n])*)'|`((?:\\.|[^`\\])*)`/g
    : /(?:u8)?R"([A-Za-z_]{1,16})\([\s\S]*?\)\1"|(?:u8)?R"\(([\s\S]*?)\)"|"((?:\\.|[^"\\\n])*)"/g;
  for (const match of strip_comments(text).matchAll(pattern)) {
    // A native raw literal with a delimiter (R"P(...)P") holds text that is no message: what a model reads,
    // a built-in document. It is passed over.
    const value = quotes === 'js' ? (match[1] ?? match[2] ?? match[3] ?? '') : (match[2] ?? match[3] ?? '');
    if (CJK.test(value)) found.push(value);
  }
  return found;
}

function unescape_c(text) {
  return text.replace(/\\n$/, '').replace(/\\(["'\\])/g, '$1');
}

// A native format string as its dictionary key: each "{}", "{name}" or "%s" becomes {value0}, {value1}, ...
function native_key(text) {
  let n = 0;
  return unescape_c(text).replace(/\{[a-z_]*\}|%s/g, () => `{value${n++}}`);
}

function placeholders(text) {
  return [...new Set(text.match(PLACEHOLDER) ?? [])].sort().join(',');
}

const dictionaries = {};
for (const language of [...LANGUAGES, 'zh-CN']) {
  dictionaries[language] = JSON.parse(readFileSync(join(dictionaries_dir, `${language}.json`), 'utf8'));
}
const en = dictionaries.en;
const problems = [];
const missing = new Set();

// Literals of the interface.
for (const file of walk(join(web, 'src'), (p) => /\.(ts|svelte)$/.test(p) && !p.endsWith('.test.ts') && !p.includes('/i18n/dictionaries/'))) {
  for (const value of literals(readFileSync(file, 'utf8'), 'js')) {
    if (value.includes('${')) {
      problems.push(`${relative(repo, file)}: a Chinese template with an interpolation cannot be a key: ${value}`);
    } else if (!Object.hasOwn(en, value)) {
      missing.add(value);
      problems.push(`${relative(repo, file)}: no "en" entry for ${JSON.stringify(value)}`);
    }
  }
}

// Markup text of components must go through the translation function too: Chinese text written straight
// into a template (outside script, style and {expressions}) is never translated.
for (const file of walk(join(web, 'src'), (p) => p.endsWith('.svelte'))) {
  let markup = readFileSync(file, 'utf8')
    .replace(/<script[\s\S]*?<\/script>/g, '')
    .replace(/<style[\s\S]*?<\/style>/g, '')
    .replace(/<!--[\s\S]*?-->/g, '');
  // Expressions may nest braces: take the innermost away until none is left. Quoted attribute values are
  // literals, checked above.
  for (let before = ''; before !== markup; ) {
    before = markup;
    markup = markup.replace(/\{[^{}]*\}/g, '');
  }
  markup = markup.replace(/=\s*"[^"]*"|=\s*'[^']*'/g, '=');
  for (const line of markup.split('\n')) {
    if (CJK.test(line)) problems.push(`${relative(repo, file)}: Chinese text outside the translation function: ${line.trim()}`);
  }
}

// Messages of the native side.
for (const top of NATIVE_DIRS) {
  for (const file of walk(join(repo, top), (p) => /\.(cpp|hpp|h)$/.test(p))) {
    const rel = relative(repo, file);
    if (NATIVE_SKIP.has(rel)) continue;
    for (const value of literals(readFileSync(file, 'utf8'), 'c')) {
      const key = native_key(value);
      if (!Object.hasOwn(en, key)) {
        missing.add(key);
        problems.push(`${rel}: no "en" entry for ${JSON.stringify(key)}`);
      }
    }
  }
}

// Key sets and placeholders.
for (const language of LANGUAGES) {
  const dictionary = dictionaries[language];
  for (const key of Object.keys(en)) {
    if (!Object.hasOwn(dictionary, key)) problems.push(`${language}: lacks the key ${JSON.stringify(key)}`);
  }
  for (const key of Object.keys(dictionary)) {
    if (!Object.hasOwn(en, key)) problems.push(`${language}: has a key that "en" lacks: ${JSON.stringify(key)}`);
  }
}
for (const language of [...LANGUAGES, 'zh-CN']) {
  for (const [key, text] of Object.entries(dictionaries[language])) {
    if (typeof text !== 'string' || text === '') {
      problems.push(`${language}: the entry ${JSON.stringify(key)} is empty`);
      continue;
    }
    if (placeholders(key) !== placeholders(text)) {
      problems.push(`${language}: placeholders of ${JSON.stringify(key)} differ in ${JSON.stringify(text)}`);
    }
  }
}
for (const key of Object.keys(dictionaries['zh-CN'])) {
  if (!Object.hasOwn(en, key)) problems.push(`zh-CN: has a key that "en" lacks: ${JSON.stringify(key)}`);
}

if (process.argv.includes('--missing')) {
  console.log(JSON.stringify([...missing], null, 1));
  process.exit(0);
}
if (problems.length > 0) {
  for (const problem of problems) console.error(problem);
  console.error(`check-dictionaries: ${problems.length} problem(s)`);
  process.exit(1);
}
console.log(`check-dictionaries: ${Object.keys(en).length} keys in ${LANGUAGES.length} languages, all present`);
