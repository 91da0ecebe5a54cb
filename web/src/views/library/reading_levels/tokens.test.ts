import { describe, expect, it } from 'vitest';
import { align, is_cjk, matching_form, tokenize, topic_match, type Atoms, type Token, without_markup } from './tokens';

const texts = (tokens: Token[]) => tokens.map((t) => t.t);

describe('tokenisation', () => {
  it.each([
    ['Latin words and spaces', 'The results were clear.', ['The', 'results', 'were', 'clear', '.']],
    ['one token per Han character', '阅读层级', ['阅', '读', '层', '级']],
    ['kana one by one', 'カナとかな', ['カ', 'ナ', 'と', 'か', 'な']],
    ['mixed Chinese and Latin', '使用 Svelte 5构建', ['使', '用', 'Svelte', '5', '构', '建']],
    ['numbers with inner separators', 'grew 12.5% to 1,200.75 units', ['grew', '12.5%', 'to', '1,200.75', 'units']],
    ['a number ending in a point is a word and a point', 'in 2024.', ['in', '2024', '.']],
    ['apostrophes and hyphens join words', "don't stop—state-of-the-art it’s", ["don't", 'stop', '—', 'state-of-the-art', 'it’s']],
    ['a hyphen at the end stays apart', 'pre- and post', ['pre', '-', 'and', 'post']],
    ['accented letters and marks', 'café naïve', ['café', 'naïve']],
    ['underscores are word characters', 'snake_case x', ['snake_case', 'x']],
    ['other characters one at a time', '(a)!?', ['(', 'a', ')', '!', '?']],
    ['Hangul is a word, not one per syllable', '한국어 문장', ['한국어', '문장']],
  ])('%s', (_, text, expected) => {
    expect(texts(tokenize(text))).toEqual(expected);
  });

  it('marks a following space on the token before it and keeps no whitespace token', () => {
    expect(tokenize('  a  b\n')).toEqual([{ t: 'a', s: 1 }, { t: 'b', s: 1 }]);
    expect(tokenize('中 文')).toEqual([{ t: '中', s: 1 }, { t: '文' }]);
  });
});

describe('matching forms', () => {
  const atoms: Atoms = { a0: { kind: 'inline', html: '<code>x = 1</code>', text: 'x = 1', alt: 'x = 1' } };
  it.each([
    ['Results', 'result'],
    ['class', 'class'],
    ['bus', 'bus'],
    ['THE', ''],
    ['的', ''],
    ['Über', 'über'],
    ['(', ''],
    ['it’s', ''],
    ['cats’', 'cat'],
    ['R&D', 'rd'],
  ])('%s → %s', (text, form) => {
    expect(matching_form({ t: text }, atoms)).toBe(form);
  });
  it('an atom matches by its alt text without whitespace', () => {
    expect(matching_form({ a: 'a0' }, atoms)).toBe('atom:x=1');
  });
});

describe('alignment by longest common subsequence', () => {
  it('the stop word never matches, while results and result share a form', () => {
    const source = tokenize('The result was clear');
    const brief = tokenize('the results');
    align(brief, [0, 1, 2, 3], source, {});
    expect(brief[0]!.m).toBeUndefined();
    expect(brief[1]!.m).toBe(1);
  });

  it('maps to the candidate positions, not to the index among candidates', () => {
    const source = tokenize('alpha beta gamma delta epsilon');
    const brief = tokenize('delta gamma epsilon');
    align(brief, [2, 3, 4], source, {});
    // gamma-epsilon or delta-epsilon are the longest common subsequences; the walk keeps the order.
    expect(brief.map((t) => t.m)).toEqual([3, undefined, 4]);
  });

  it('aligns Chinese character by character and skips what the candidates lack', () => {
    const source = tokenize('本文讨论了缓存的设计');
    const brief = tokenize('缓存设计很重要');
    align(brief, source.map((_, i) => i), source, {});
    expect(brief.map((t) => t.m)).toEqual([5, 6, 8, 9, undefined, undefined, undefined]);
  });

  it('leaves everything unmatched without candidates or targets', () => {
    const brief = tokenize('a b');
    align(brief, [], tokenize('a b'), {});
    expect(brief.every((t) => t.m === undefined)).toBe(true);
    expect(() => align([], [0], tokenize('a'), {})).not.toThrow();
  });

  it('matches atoms by their alt text', () => {
    const atoms: Atoms = { a0: { kind: 'inline', html: '', text: 'f(x)', alt: 'f(x)' }, a1: { kind: 'inline', html: '', text: 'f (x)', alt: 'f (x)' } };
    const source: Token[] = [{ t: 'call' }, { a: 'a0' }];
    const brief: Token[] = [{ a: 'a1' }];
    align(brief, [0, 1], source, atoms);
    expect(brief[0]!.m).toBe(1);
  });
});

describe('topic match', () => {
  it.each([
    ['a run of tokens spelling the topic', 'Cache design', 'the cache design matters', [1, 2]],
    ['case and punctuation do not count', 'cache-design', 'Cache design!', [0, 1]],
    ['Chinese characters joined', '缓存设计', '关于缓存设计的说明', [2, 3, 4, 5]],
    ['no run spells it', 'network', 'cache design', []],
    ['an empty topic', '  ', 'cache design', []],
    ['a topic of punctuation alone is empty', '—', 'a — b', []],
    ['the first start that spells it wins', 'ab', 'a b a b', [0, 1]],
  ])('%s', (_, topic, text, expected) => {
    expect(topic_match(topic, tokenize(text))).toEqual(expected);
  });

  it('counts atoms as empty', () => {
    expect(topic_match('xy', [{ t: 'x' }, { a: 'a0' }, { t: 'y' }])).toEqual([0, 1, 2]);
  });
});

describe('the CJK test', () => {
  it.each([
    ['English alone', ['Plain English text.'], false],
    ['Chinese in a later sentence', ['English', 'then 中文'], true],
    ['Hiragana', ['ひらがな'], true],
    ['Hangul is no CJK of this test', ['한국어'], false],
    ['Han just past the first 4000 characters', ['x'.repeat(4000), '中'], false],
    ['Han as the 4000th character', ['x'.repeat(3999), '中'], true],
  ])('%s', (_, texts, expected) => {
    expect(is_cjk(texts as string[])).toBe(expected);
  });
});

describe('without_markup', () => {
  it.each([
    ['<p align="center"><img src="logo.png" width="200"></p> NUV Davo reads your files.', 'NUV Davo reads your files.'],
    ['<!-- badges --><a href="https://x.test"><img src="b.svg"/></a>Fast search', 'Fast search'],
    ['<div>\n<br/>\n</div>', ''],
    ['a < b and b > c', 'a < b and b > c'],
    ['I <3 notes', 'I <3 notes'],
    ['plain text', 'plain text'],
  ])('%j → %j', (text, expected) => {
    expect(without_markup(text)).toBe(expected);
  });
});
