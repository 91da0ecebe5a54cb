// The reading levels' own tokens: how a text is cut into tokens, the form under which two tokens match, the
// longest-common-subsequence alignment of a folded wording onto the document's own tokens, and the match of
// a topic against a run of tokens.
import stop_words from './stop_words.json';

// A token of text ("t"), or of an atom ("a": its key in the payload's atoms). "f": the formatting classes;
// "s": a space follows; "m": the aligned source token; "k": the aligned brief token.
export interface Token {
  t?: string;
  a?: string;
  f?: string;
  s?: 1;
  m?: number;
  k?: number;
}

export interface Atom {
  kind: 'math' | 'inline';
  html: string;
  text: string;
  alt: string;
}

export type Atoms = Record<string, Atom>;

// Markup written as text (an HTML block of a Markdown file reads as its source in the editor: "<p
// align=\"center\"><img src=…>"): its tags and comments are left out of what is folded and of what the levels
// show, so a level holds the words, never markup. A "<" that starts no tag ("a < b", "<3") stays.
const MARKUP = /<!--[\s\S]*?(?:-->|$)|<\/?[a-zA-Z][a-zA-Z0-9-]*(?:\s+[^<>]*)?\/?>/g;
export function without_markup(text: string): string {
  if (!text.includes('<')) return text;
  return text.replace(MARKUP, ' ').replace(/[ \t]{2,}/g, ' ').trim();
}

const KANA_HAN = String.raw`\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}`;
const WORD_CHAR = String.raw`(?:(?![${KANA_HAN}])[\p{L}\p{M}\p{N}_])`;
// Whitespace; one Han, Hiragana or Katakana character; a number with inner separators; a word, joined on
// by apostrophes or hyphens; any other character.
const PIECE = new RegExp(
  String.raw`(\s+)|([${KANA_HAN}])|(\p{Nd}+(?:[.,]\p{Nd}+)+%?)|(${WORD_CHAR}+(?:['\u2019-]${WORD_CHAR}+)*)|(\S)`,
  'gu',
);
const CJK = new RegExp(`[${KANA_HAN}]`, 'u');
const NOT_WORD = /[^\p{L}\p{M}\p{N}_]/gu;

// One piece of a text: a token's text, or a run of whitespace.
export interface Piece {
  text: string;
  space: boolean;
}

export function pieces(text: string): Piece[] {
  const out: Piece[] = [];
  for (const match of text.matchAll(PIECE)) out.push({ text: match[0], space: match[1] !== undefined });
  return out;
}

// The tokens of a text; whitespace is kept only as the "s" mark of the token before it.
export function tokenize(text: string): Token[] {
  const out: Token[] = [];
  for (const piece of pieces(text)) {
    if (piece.space) {
      const last = out[out.length - 1];
      if (last) last.s = 1;
    } else out.push({ t: piece.text });
  }
  return out;
}

// Words that never match (kept as data: they are no text of the interface).
const STOP_WORDS = new Set<string>(stop_words);

// Lower case, with every character that is no letter, mark, digit or underscore removed.
export function normalize(text: string): string {
  return text.toLowerCase().replace(NOT_WORD, '');
}

// The form under which two tokens match; the empty form never matches.
export function matching_form(token: Token, atoms: Atoms): string {
  if (token.a !== undefined) return `atom:${(atoms[token.a]?.alt ?? '').replace(/\s+/gu, '')}`;
  const form = normalize(token.t ?? '');
  if (STOP_WORDS.has(form)) return '';
  if ([...form].length > 3 && form.endsWith('s') && !form.endsWith('ss')) return form.slice(0, -1);
  return form;
}

// Aligns `targets` to the source tokens at `candidates` (positions into `source`): every target of the
// longest common subsequence of their matching forms gets "m", the position of its source token. The table
// holds 32-bit counts, one row per candidate, filled from the ends.
export function align(targets: Token[], candidates: readonly number[], source: readonly Token[], atoms: Atoms): void {
  const n = candidates.length;
  const m = targets.length;
  if (n === 0 || m === 0) return;
  const from = candidates.map((at) => {
    const token = source[at];
    return token ? matching_form(token, atoms) : '';
  });
  const to = targets.map((token) => matching_form(token, atoms));
  const width = m + 1;
  const table = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i -= 1) {
    for (let j = m - 1; j >= 0; j -= 1) {
      const a = from[i]!;
      table[i * width + j] =
        a !== '' && a === to[j] ? table[(i + 1) * width + j + 1]! + 1 : Math.max(table[(i + 1) * width + j]!, table[i * width + j + 1]!);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    const a = from[i]!;
    if (a !== '' && a === to[j]) {
      targets[j]!.m = candidates[i]!;
      i += 1;
      j += 1;
    } else if (table[(i + 1) * width + j]! >= table[i * width + j + 1]!) i += 1;
    else j += 1;
  }
}

// The positions of the first run of `tokens` whose texts, normalised and put together, spell the
// normalised `topic`; none when no run does or the topic is empty.
export function topic_match(topic: string, tokens: readonly Token[]): number[] {
  const wanted = normalize(topic);
  if (wanted === '') return [];
  const forms = tokens.map((token) => (token.a !== undefined ? '' : normalize(token.t ?? '')));
  for (let start = 0; start < forms.length; start += 1) {
    let joined = '';
    for (let at = start; at < forms.length; at += 1) {
      joined += forms[at]!;
      if (joined === wanted) return Array.from({ length: at - start + 1 }, (_, k) => start + k);
      if (!wanted.startsWith(joined)) break;
    }
  }
  return [];
}

// Whether the first 4000 characters of the text hold a Han, Hiragana or Katakana character.
export function is_cjk(texts: readonly string[]): boolean {
  let joined = '';
  for (const text of texts) {
    joined += text;
    if (joined.length >= 4000) break;
  }
  return CJK.test(joined.slice(0, 4000));
}
