// Marking in a text: the search terms, the matches of a find, and the passage, as ranges; and the pieces
// of a line with what marks each.
import type { TextRange } from './passage';

export type MarkKind = 'term' | 'find' | 'current' | 'span';

export interface Piece {
  text: string;
  marks: number; // bit set of MARK_BITS
}

export const MARK_BITS: Record<MarkKind, number> = { term: 1, find: 2, current: 4, span: 8 };

function escape_pattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// One expression for all terms (longest first, so the longer of two overlapping terms wins), without case;
// null when there is no term.
export function terms_pattern(terms: readonly string[]): RegExp | null {
  const words = [...new Set(terms.map((t) => t.trim()).filter(Boolean))].sort((a, b) => b.length - a.length);
  if (words.length === 0) return null;
  return new RegExp(words.map(escape_pattern).join('|'), 'giu');
}

// The ranges of `pattern` in text[from, to).
export function pattern_ranges(text: string, pattern: RegExp | null, from = 0, to = text.length): TextRange[] {
  if (!pattern) return [];
  const ranges: TextRange[] = [];
  const part = from === 0 && to === text.length ? text : text.slice(from, to);
  pattern.lastIndex = 0;
  for (let match = pattern.exec(part); match; match = pattern.exec(part)) {
    if (match[0].length === 0) {
      pattern.lastIndex += 1;
      continue;
    }
    ranges.push({ start: from + match.index, end: from + match.index + match[0].length });
  }
  return ranges;
}

// The positions of every match of `query` in text[from, to), without case; `folded` is the text already
// lower-cased (the same length for the characters that matter), so a long text is folded once.
export function find_positions(folded: string, query: string, from = 0, to = folded.length): number[] {
  const needle = query.toLocaleLowerCase();
  if (!needle) return [];
  const out: number[] = [];
  for (let at = folded.indexOf(needle, from); at !== -1 && at + needle.length <= to; at = folded.indexOf(needle, at + needle.length)) {
    out.push(at);
  }
  return out;
}

// The first index in sorted `ranges` whose range ends after `position`.
export function first_after<T extends { end: number }>(ranges: readonly T[], position: number): number {
  let low = 0;
  let high = ranges.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (ranges[mid]!.end <= position) low = mid + 1;
    else high = mid;
  }
  return low;
}

export interface Layer {
  bit: number;
  ranges: readonly TextRange[]; // sorted by start
}

// text[from, to) cut into pieces, each with the marks of the layers that cover it.
export function pieces(text: string, from: number, to: number, layers: readonly Layer[]): Piece[] {
  const cuts = new Set<number>([from, to]);
  const inside: Layer[] = [];
  for (const layer of layers) {
    const start = first_after(layer.ranges, from);
    const taken: TextRange[] = [];
    for (let i = start; i < layer.ranges.length && layer.ranges[i]!.start < to; i += 1) {
      const r = layer.ranges[i]!;
      taken.push(r);
      cuts.add(Math.max(from, r.start));
      cuts.add(Math.min(to, r.end));
    }
    if (taken.length) inside.push({ bit: layer.bit, ranges: taken });
  }
  const points = [...cuts].sort((a, b) => a - b);
  const out: Piece[] = [];
  for (let i = 0; i + 1 < points.length; i += 1) {
    const a = points[i]!;
    const b = points[i + 1]!;
    if (b <= a) continue;
    let marks = 0;
    for (const layer of inside) if (layer.ranges.some((r) => r.start <= a && r.end >= b)) marks |= layer.bit;
    const last = out[out.length - 1];
    if (last && last.marks === marks) last.text += text.slice(a, b);
    else out.push({ text: text.slice(a, b), marks });
  }
  return out;
}
