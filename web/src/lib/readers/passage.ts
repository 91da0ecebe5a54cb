// Where a passage stands in a document's text: by its exact spans (UTF-8 byte offsets, as the evidence
// records give them) when it has any, else by its lines.

import type { SourceSpan } from '../records';

export type { SourceSpan };

// What a reader is asked to show: the lines from `start_line` to `end_line` (from 1, inclusive) and, when
// known, the exact spans.
export interface Passage {
  start_line: number;
  end_line: number;
  spans?: readonly SourceSpan[];
}

export interface TextRange {
  start: number; // text positions (UTF-16 code units), end exclusive
  end: number;
}

// The passage of an evidence candidate (or of anything with its line and span fields).
export function passage_of(candidate: { start_line: number; end_line: number; source_spans?: readonly SourceSpan[] }): Passage {
  const spans = candidate.source_spans ?? [];
  if (spans.length === 0) return { start_line: candidate.start_line, end_line: candidate.end_line };
  return {
    start_line: Math.min(...spans.map((s) => s.start_line)),
    end_line: Math.max(...spans.map((s) => s.end_line)),
    spans,
  };
}

// Text positions of UTF-8 byte offsets, in one pass over the text (offsets in any order; an offset inside
// a character goes to that character's start, one past the end to the text's length).
export function byte_offsets_to_positions(text: string, offsets: readonly number[]): number[] {
  const order = offsets.map((offset, i) => [offset, i] as const).sort((a, b) => a[0] - b[0]);
  const out = new Array<number>(offsets.length);
  let bytes = 0;
  let position = 0;
  let next = 0;
  while (next < order.length) {
    const [target, slot] = order[next]!;
    if (bytes >= target || position >= text.length) {
      out[slot] = position;
      next += 1;
      continue;
    }
    const code = text.codePointAt(position)!;
    const size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (bytes + size > target) {
      out[slot] = position;
      next += 1;
      continue;
    }
    bytes += size;
    position += code >= 0x10000 ? 2 : 1;
  }
  return out;
}

// The passage's exact ranges in the text, in order; empty when it has no spans.
export function span_ranges(text: string, passage: Passage | null | undefined): TextRange[] {
  const spans = passage?.spans ?? [];
  if (spans.length === 0) return [];
  const positions = byte_offsets_to_positions(text, spans.flatMap((s) => [s.start_byte, s.end_byte]));
  const ranges: TextRange[] = [];
  for (let i = 0; i < spans.length; i += 1) {
    const start = positions[2 * i]!;
    const end = positions[2 * i + 1]!;
    if (end > start) ranges.push({ start, end });
  }
  return ranges.sort((a, b) => a.start - b.start);
}

// The label of a passage's place: each span "第 {value0} 行 {value1} 列 → 第 {value2} 行 {value3} 列"
// (joined by "；"), or "第 {value0}–{value1} 行" for lines.
export function passage_label(passage: Passage, t: (key: string, values?: Record<string, unknown>) => string): string {
  if (passage.spans && passage.spans.length) {
    return passage.spans
      .map((s) =>
        t('第 {value0} 行 {value1} 列 → 第 {value2} 行 {value3} 列', {
          value0: s.start_line,
          value1: s.start_column,
          value2: s.end_line,
          value3: s.end_column,
        }),
      )
      .join('；');
  }
  return t('第 {value0}–{value1} 行', { value0: passage.start_line, value1: passage.end_line });
}

// What the text and Markdown readers take for marking: the document's name (the reader's accessible name),
// the search terms, the passage, and a find with its current match.
export interface MarkingProps {
  name: string;
  terms?: readonly string[];
  passage?: Passage | null;
  find?: string;
  find_index?: number;
  // The number of matches of `find`.
  onfind?: (count: number) => void;
  onready?: () => void;
}
