// What the text readers show of a text: its lines in chunks, with the search terms, the find matches and
// the passage marked. Finding in a long text runs a slice at a time.
import { Slicer } from '../scheduling/slices';
import { LineIndex } from './lines';
import { MARK_BITS, find_positions, pattern_ranges, pieces, terms_pattern, type Layer, type Piece } from './marks';
import { span_ranges, type Passage, type TextRange } from './passage';

export const CHUNK_LINES = 32;

export interface ShownLine {
  number: number; // from 1
  pieces: Piece[];
  in_passage: boolean;
}

export class TextView {
  readonly chunks: number;
  private terms: RegExp | null = null;
  private spans: TextRange[] = [];
  private passage_lines: [number, number] | null = null;
  private matches: TextRange[] = [];
  private current = -1;
  private folded: string | null = null;

  constructor(readonly lines: LineIndex) {
    this.chunks = Math.max(1, Math.ceil(lines.count / CHUNK_LINES));
  }

  get text(): string {
    return this.lines.text;
  }

  set_terms(terms: readonly string[]): void {
    this.terms = terms_pattern(terms);
  }

  set_passage(passage: Passage | null | undefined): void {
    this.spans = span_ranges(this.text, passage);
    if (!passage) {
      this.passage_lines = null;
    } else if (this.spans.length) {
      this.passage_lines = [this.lines.line_of(this.spans[0]!.start) + 1, this.lines.line_of(Math.max(0, this.spans[this.spans.length - 1]!.end - 1)) + 1];
    } else {
      this.passage_lines = [passage.start_line, Math.max(passage.start_line, passage.end_line)];
    }
  }

  // The first line of the passage (from 1), or null.
  passage_line(): number | null {
    return this.passage_lines ? this.passage_lines[0] : null;
  }

  set_matches(matches: TextRange[], current: number): void {
    this.matches = matches;
    this.current = current;
  }

  get match_ranges(): readonly TextRange[] {
    return this.matches;
  }

  set_current(index: number): void {
    this.current = index;
  }

  match_line(index: number): number | null {
    const match = this.matches[index];
    return match ? this.lines.line_of(match.start) + 1 : null;
  }

  // Every match of `query` (without case); null when cancelled.
  async find(query: string, cancelled: () => boolean): Promise<TextRange[] | null> {
    const needle = query.trim();
    if (!needle) return [];
    const slicer = new Slicer();
    const STEP = 1 << 20;
    if (this.folded === null) {
      const parts: string[] = [];
      for (let from = 0; from < this.text.length; from += STEP) {
        parts.push(this.text.slice(from, from + STEP).toLocaleLowerCase());
        if (slicer.spent()) {
          await slicer.pause();
          if (cancelled()) return null;
        }
      }
      this.folded = parts.join('');
    }
    const found: TextRange[] = [];
    const length = needle.length;
    for (let from = 0; from < this.folded.length; from += STEP) {
      // Each window reaches one needle further, so a match across the edge is found once.
      for (const at of find_positions(this.folded, needle, from, Math.min(this.folded.length, from + STEP + length - 1))) {
        if (at < from + STEP) found.push({ start: at, end: at + length });
      }
      if (slicer.spent()) {
        await slicer.pause();
        if (cancelled()) return null;
      }
    }
    return found;
  }

  chunk_of_line(line: number): number {
    return Math.max(0, Math.min(this.chunks - 1, Math.floor((line - 1) / CHUNK_LINES)));
  }

  chunk(index: number): ShownLine[] {
    const first = index * CHUNK_LINES;
    const last = Math.min(this.lines.count, first + CHUNK_LINES);
    const from = this.lines.start(first);
    const to = this.lines.end(last - 1);
    const layers: Layer[] = [];
    if (this.terms) layers.push({ bit: MARK_BITS.term, ranges: pattern_ranges(this.text, this.terms, from, to) });
    if (this.matches.length) layers.push({ bit: MARK_BITS.find, ranges: this.matches });
    const current = this.matches[this.current];
    if (current) layers.push({ bit: MARK_BITS.current, ranges: [current] });
    if (this.spans.length) layers.push({ bit: MARK_BITS.span, ranges: this.spans });
    const shown: ShownLine[] = [];
    for (let line = first; line < last; line += 1) {
      const number = line + 1;
      shown.push({
        number,
        pieces: pieces(this.text, this.lines.start(line), this.lines.end(line), layers),
        in_passage: this.passage_lines !== null && number >= this.passage_lines[0] && number <= this.passage_lines[1],
      });
    }
    return shown;
  }
}

// Class names of a piece's marks.
export function mark_class(marks: number): string {
  const names: string[] = [];
  if (marks & MARK_BITS.term) names.push('term');
  if (marks & MARK_BITS.find) names.push('find');
  if (marks & MARK_BITS.current) names.push('current');
  if (marks & MARK_BITS.span) names.push('span');
  return names.join(' ');
}
