// Cutting a Markdown text into pieces that lex alone as they would inside the whole text, so that a long
// document is lexed a piece at a time (no long task) and a growing answer only lexes its changed tail.
//
// A cut is made only before a line that starts a new top-level block for certain: the line before it is
// blank, it starts in the first column with something that cannot continue a list item, a blockquote or an
// indented code block, and no fenced code, display mathematics, HTML comment or raw HTML element is open,
// nor an HTML element that wraps Markdown (within a long stretch: one left open does not keep a whole
// document in one piece).

export interface Segment {
  start: number; // offset of the piece in the text
  text: string;
  line: number; // line of the piece's first character, counted from 1
}

// Pieces are cut once they hold at least this many characters.
export const SEGMENT_TARGET = 4096;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const MATH_FENCE = /^ {0,3}\$\$/;
// A line that may continue the block above it after a blank line: indented, a list marker, a blockquote, a
// table row or a footnote-like continuation.
const CONTINUES = /^(?:[ \t]|[-+*] |[-+*]$|\d{1,9}[.)](?: |$)|>|\|)/;
const RAW_OPEN = /^ {0,3}<(pre|script|style|textarea)(?:\s|>|$)/i;

// HTML elements that hold Markdown between an opening line and a closing one ("<details>", a centred
// "<div>", a table laid out by hand).
const CONTAINER_TAG = /<(\/?)(details|div|table|thead|tbody|tfoot|tr|td|th|blockquote|dl|dd|figure|ul|ol|li|center|section|article|aside|p|a|span|del|ins|b|i|em|strong|sup|sub|small|u|s|mark|kbd|q)(?=[\s/>])[^>]*?(\/?)>/gi;

// How many such elements an HTML text opens and leaves open (negative when it closes more).
export function html_balance(html: string): number {
  let balance = 0;
  for (const match of html.matchAll(CONTAINER_TAG)) {
    if (match[3]) continue;
    balance += match[1] ? -1 : 1;
  }
  return balance;
}

// An open element stops keeping pieces together after this many characters.
const HTML_OPEN_LIMIT = 65_536;

interface ScanState {
  fence: string | null; // the opening fence of an open fenced code block
  math: boolean; // an open $$ block
  comment: boolean; // an open <!-- comment
  raw: string | null; // the open raw HTML element
  html: number; // wrapping HTML elements open
  html_at: number; // where the first of them opened
}

function track(line: string, state: ScanState): void {
  if (state.fence !== null) {
    const close = FENCE.exec(line);
    if (close && close[1]![0] === state.fence[0] && close[1]!.length >= state.fence.length && line.trim() === close[1]) {
      state.fence = null;
    }
    return;
  }
  if (state.comment) {
    if (line.includes('-->')) state.comment = false;
    return;
  }
  if (state.raw !== null) {
    if (line.toLowerCase().includes(`</${state.raw}>`)) state.raw = null;
    return;
  }
  if (state.math) {
    if (line.includes('$$')) state.math = false;
    return;
  }
  const fence = FENCE.exec(line);
  if (fence) {
    // A backtick fence whose info string holds a backtick is no fence.
    if (!(fence[1]![0] === '`' && line.slice(fence[0].length).includes('`'))) state.fence = fence[1]!;
    return;
  }
  if (MATH_FENCE.test(line)) {
    // "$$ x $$" on one line closes itself.
    const rest = line.trim().slice(2);
    if (!rest.includes('$$')) state.math = true;
    return;
  }
  const trimmed = line.trimStart();
  if (trimmed.startsWith('<!--')) {
    if (!trimmed.includes('-->', 4)) state.comment = true;
    return;
  }
  const raw = RAW_OPEN.exec(line);
  if (raw && !line.toLowerCase().includes(`</${raw[1]!.toLowerCase()}>`)) state.raw = raw[1]!.toLowerCase();
  else if (/^ {0,3}</.test(line) && line.includes('>')) state.html = Math.max(0, state.html + html_balance(line));
}

function open(state: ScanState): boolean {
  return state.fence !== null || state.math || state.comment || state.raw !== null;
}

// Cuts `text` into pieces of about `target` characters (a piece may be larger when no safe cut comes).
// `from` and `line` let a caller re-cut only a tail that starts at a known safe cut.
export function split_segments(text: string, target = SEGMENT_TARGET, from = 0, line = 1): Segment[] {
  const segments: Segment[] = [];
  const state: ScanState = { fence: null, math: false, comment: false, raw: null, html: 0, html_at: 0 };
  let start = from;
  let start_line = line;
  let position = from;
  let line_number = line;
  let previous_blank = false;
  while (position < text.length) {
    let end = text.indexOf('\n', position);
    if (end === -1) end = text.length;
    const content = text.slice(position, end);
    const blank = content.trim() === '';
    if (
      position - start >= target &&
      previous_blank &&
      !blank &&
      !open(state) &&
      (state.html === 0 || position - state.html_at > HTML_OPEN_LIMIT) &&
      !CONTINUES.test(content)
    ) {
      segments.push({ start, text: text.slice(start, position), line: start_line });
      start = position;
      start_line = line_number;
    }
    if (!blank || open(state)) {
      const was_open = state.html > 0;
      track(content, state);
      if (!was_open && state.html > 0) state.html_at = position;
    }
    previous_blank = blank && !open(state);
    position = end + 1;
    line_number += 1;
  }
  if (start < text.length || segments.length === 0) segments.push({ start, text: text.slice(start), line: start_line });
  return segments;
}
