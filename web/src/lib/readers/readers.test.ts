// @vitest-environment jsdom
// The readers' rules: passages from byte spans and lines, marks, the line index, finding in long texts,
// marks in rendered Markdown, and which reader a file gets.
import { describe, expect, it } from 'vitest';
import { clear_marks, mark_matches, mark_passage } from './dom_marks';
import { reader_kind } from './index';
import { LineIndex } from './lines';
import { MARK_BITS, pieces, terms_pattern, pattern_ranges } from './marks';
import { byte_offsets_to_positions, passage_label, passage_of, span_ranges } from './passage';
import { clamp_page } from './pdf';
import { TextView } from './text_model';

const bytes = (text: string) => new TextEncoder().encode(text).length;

describe('passages', () => {
  const text = 'ab\n中文😀x\ncd';
  it.each([
    [0, 0],
    [2, 2],
    [3, 3],
    [bytes('ab\n中'), 4],
    [bytes('ab\n中') - 1, 3], // inside 中: its start
    [bytes('ab\n中文'), 5],
    [bytes('ab\n中文😀'), 7], // the emoji is two positions
    [bytes(text), text.length],
    [bytes(text) + 10, text.length],
  ])('byte %i is position %i', (offset, position) => {
    expect(byte_offsets_to_positions(text, [offset])).toEqual([position]);
  });

  it('converts offsets in any order', () => {
    expect(byte_offsets_to_positions(text, [bytes(text), 0, 3])).toEqual([text.length, 0, 3]);
  });

  it('takes the spans when there are any, else the lines', () => {
    const span = { start_byte: 3, end_byte: bytes('ab\n中文'), start_line: 2, start_column: 1, end_line: 2, end_column: 3 };
    const with_spans = passage_of({ start_line: 1, end_line: 9, source_spans: [span] });
    expect(with_spans).toEqual({ start_line: 2, end_line: 2, spans: [span] });
    expect(span_ranges(text, with_spans)).toEqual([{ start: 3, end: 5 }]);
    expect(passage_of({ start_line: 4, end_line: 6, source_spans: [] })).toEqual({ start_line: 4, end_line: 6 });
    expect(span_ranges(text, { start_line: 4, end_line: 6 })).toEqual([]);
  });

  it('labels spans and lines', () => {
    const t = (key: string, values?: Record<string, unknown>) => key.replace(/\{value(\d)\}/g, (_, n) => String(values?.[`value${n}`]));
    const span = { start_byte: 0, end_byte: 1, start_line: 1, start_column: 2, end_line: 3, end_column: 4 };
    expect(passage_label({ start_line: 1, end_line: 3, spans: [span, span] }, t)).toBe('第 1 行 2 列 → 第 3 行 4 列；第 1 行 2 列 → 第 3 行 4 列');
    expect(passage_label({ start_line: 5, end_line: 7 }, t)).toBe('第 5–7 行');
  });
});

describe('marks', () => {
  it('finds terms without case, the longer of two first', () => {
    const pattern = terms_pattern(['知识', '知识库', ' Rust ', '', 'a.b']);
    expect(pattern_ranges('本地知识库与RUST和axb a.b', pattern)).toEqual([
      { start: 2, end: 5 },
      { start: 6, end: 10 },
      { start: 15, end: 18 },
    ]);
    expect(terms_pattern(['', '  '])).toBeNull();
  });

  it('cuts a line into pieces with their marks', () => {
    const text = 'hello world';
    const result = pieces(text, 0, text.length, [
      { bit: MARK_BITS.term, ranges: [{ start: 0, end: 5 }] },
      { bit: MARK_BITS.find, ranges: [{ start: 3, end: 8 }] },
    ]);
    expect(result).toEqual([
      { text: 'hel', marks: MARK_BITS.term },
      { text: 'lo', marks: MARK_BITS.term | MARK_BITS.find },
      { text: ' wo', marks: MARK_BITS.find },
      { text: 'rld', marks: 0 },
    ]);
    expect(pieces(text, 6, 11, [{ bit: 1, ranges: [{ start: 0, end: 2 }] }])).toEqual([{ text: 'world', marks: 0 }]);
  });
});

describe('the line index', () => {
  it.each([
    ['', 1],
    ['a', 1],
    ['a\n', 2],
    ['a\r\nb\r\n', 3],
    ['\n\n\n', 4],
  ])('%j has %i lines', async (text, count) => {
    const index = await LineIndex.build(text);
    expect(index!.count).toBe(count);
    expect(LineIndex.sync(text).count).toBe(count);
  });

  it('gives line ends without the line break, and the line of a position', () => {
    const index = LineIndex.sync('one\r\ntwo\nthree');
    expect([0, 1, 2].map((l) => index.text.slice(index.start(l), index.end(l)))).toEqual(['one', 'two', 'three']);
    expect([0, 3, 5, 8, 9, 14].map((p) => index.line_of(p))).toEqual([0, 0, 1, 1, 2, 2]);
  });

  it('is built in slices for a long text', async () => {
    const text = 'line of text\n'.repeat(300_000);
    const index = await LineIndex.build(text);
    expect(index!.count).toBe(300_001);
    expect(index!.start(299_999)).toBe(13 * 299_999);
    let stop = false;
    const cancelled = LineIndex.build('x\n'.repeat(4_000_000), () => (stop = true));
    expect(await cancelled).toBeNull();
    expect(stop).toBe(true);
  });
});

describe('a text view', () => {
  it('finds every match, across the edges of its search windows, without case', async () => {
    const unit = 'x'.repeat((1 << 20) - 3);
    const text = `${unit}NeedLE${unit}needle`;
    const view = new TextView(LineIndex.sync(text));
    const found = await view.find('needle', () => false);
    expect(found).toEqual([
      { start: unit.length, end: unit.length + 6 },
      { start: 2 * unit.length + 6, end: 2 * unit.length + 12 },
    ]);
    expect(await view.find('  ', () => false)).toEqual([]);
  });

  it('marks the passage lines and its spans, and the terms, in a chunk', () => {
    const text = 'first line\nsecond 知识 line\nthird';
    const view = new TextView(LineIndex.sync(text));
    view.set_terms(['知识']);
    view.set_passage({ start_line: 2, end_line: 2, spans: [{ start_byte: bytes('first line\nsecond '), end_byte: bytes('first line\nsecond 知识'), start_line: 2, start_column: 8, end_line: 2, end_column: 10 }] });
    const lines = view.chunk(0);
    expect(lines.map((l) => l.in_passage)).toEqual([false, true, false]);
    expect(lines[1]!.pieces).toEqual([
      { text: 'second ', marks: 0 },
      { text: '知识', marks: MARK_BITS.term | MARK_BITS.span },
      { text: ' line', marks: 0 },
    ]);
    expect(view.passage_line()).toBe(2);
    view.set_passage({ start_line: 3, end_line: 3 });
    expect(view.chunk(0).map((l) => l.in_passage)).toEqual([false, false, true]);
  });
});

describe('marks in rendered Markdown', () => {
  it('wraps matches outside mathematics, and clears them again', () => {
    const root = document.createElement('div');
    root.innerHTML =
      '<div class="md-block" data-line="1" data-lines="2"><p>Rust and <b>rust</b></p></div>' +
      '<div class="md-block" data-line="4" data-lines="1"><p><span class="katex">rust</span></p></div>';
    const before = root.innerHTML;
    const marks = mark_matches(root, terms_pattern(['rust'])!, 'term');
    expect(marks.map((m) => m.textContent)).toEqual(['Rust', 'rust']);
    expect(mark_passage(root, { start_line: 2, end_line: 3 })?.tagName).toBe('P');
    expect(root.querySelectorAll('.md-passage').length).toBe(1);
    clear_marks(root);
    expect(root.innerHTML).toBe(before);
  });
});

describe('which reader', () => {
  it.each([
    ['a.md', 10, 'markdown'],
    ['A.MARKDOWN', 10, 'markdown'],
    ['a.txt', 10, 'plain'],
    ['a.md', 5_000_000, 'large'],
    ['log.txt', 20_000_000, 'large'],
    ['photo.JPG', 0, 'image'],
    ['paper.pdf', 0, 'pdf'],
  ])('%s of %i characters: %s', (name, length, kind) => {
    expect(reader_kind(name, length)).toBe(kind);
  });

  it.each([
    [0, 5, 1],
    [3, 5, 3],
    [9, 5, 5],
    [2.7, 5, 2],
    [Number.NaN, 5, 1],
    [40, 0, 40],
  ])('page %d of %d is %d', (wanted, pages, page) => {
    expect(clamp_page(wanted, pages)).toBe(page);
  });
});
