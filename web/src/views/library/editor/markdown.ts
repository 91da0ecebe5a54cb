// The bridge between a document's Markdown text and the rich editor's content.
//
// The text's outer shape (a byte-order mark, front matter, blank lines before the body, the line ends, the
// final line end) is kept apart and put back as it was. The body is read block by block: each top-level
// block remembers its own source text, and when the editor's content is written back, every block the user
// left as it was is written as its original text, byte for byte, with the original spacing between
// unchanged neighbours. Only the blocks that were edited (or added) are written by the Markdown writer, in
// its normal form.
import { getSchema, type JSONContent } from '@tiptap/core';
import type { Schema } from '@tiptap/pm/model';
import { MarkdownManager } from '@tiptap/markdown';
import { editor_extensions, link_form } from './extensions';
import { split_segments } from '../../../lib/markdown/segments';

export interface Shape {
  bom: boolean;
  // The front matter with its closing line and the blank lines after it (line ends as "\n").
  front_matter: string;
  // Blank lines before the body (without front matter).
  leading: string;
  crlf: boolean;
  // The line ends after the body.
  trailing: string;
}

export interface Split {
  shape: Shape;
  body: string;
}

const FRONT_MATTER = /^---[ \t]*\n(?:[\s\S]*?\n)?(?:---|\.\.\.)[ \t]*(?:\n|$)(?:[ \t]*\n)*/;

export function split_document(text: string): Split {
  const bom = text.startsWith('\uFEFF');
  let rest = bom ? text.slice(1) : text;
  // Written back with CRLF only when every line end was one.
  const crlf = /\r\n/.test(rest) && !/(^|[^\r])\n/.test(rest);
  if (crlf) rest = rest.replace(/\r\n/g, '\n');
  const match = FRONT_MATTER.exec(rest);
  const front_matter = match ? match[0] : '';
  rest = rest.slice(front_matter.length);
  const leading = front_matter ? '' : (/^(?:[ \t]*\n)+/.exec(rest)?.[0] ?? '');
  rest = rest.slice(leading.length);
  // A text begun from nothing ends its last line the usual way.
  const trailing = text === '' ? '\n' : (/\n*$/.exec(rest)?.[0] ?? '');
  return { shape: { bom, front_matter, leading, crlf, trailing }, body: rest.slice(0, rest.length - trailing.length) };
}

export function join_document(shape: Shape, body: string): string {
  let text = shape.front_matter + (body === '' ? '' : shape.leading + body + shape.trailing);
  if (shape.crlf) text = text.replace(/\n/g, '\r\n');
  return (shape.bom ? '\uFEFF' : '') + text;
}

// --- the Markdown reader and writer ---------------------------------------------------------------------------
interface Bridge {
  manager: MarkdownManager;
  schema: Schema;
}
let shared: Bridge | null = null;

function bridge(): Bridge {
  if (shared) return shared;
  const extensions = editor_extensions();
  const manager = new MarkdownManager({ extensions });
  // Raw HTML stays raw: the editor keeps it as its source text instead of reading it into its own nodes
  // (or dropping what it has no node for).
  (manager as unknown as { parseHTMLToken: (token: { raw?: string; text?: string; block?: boolean }) => JSONContent | null }).parseHTMLToken = (
    token,
  ) => {
    const raw = String(token.raw ?? token.text ?? '');
    if (!raw.trim()) return null;
    return token.block
      ? { type: 'htmlBlock', attrs: { html: raw.replace(/\n+$/, '') } }
      : { type: 'htmlInline', attrs: { html: raw } };
  };
  shared = { manager, schema: getSchema(extensions) };
  return shared;
}

// The editor's own form of a node: every attribute present, as the editor reports its content.
function canonical(node: JSONContent): JSONContent {
  return bridge().schema.nodeFromJSON(node).toJSON() as JSONContent;
}

// The reader gives an image alone in its paragraph as a top-level node, where the document takes only
// blocks (the editor then refuses every change around it): inline nodes at the top are put back into their
// paragraph.
function as_blocks(nodes: JSONContent[]): JSONContent[] {
  const { schema } = bridge();
  const blocks: JSONContent[] = [];
  let run: JSONContent[] | null = null;
  for (const node of nodes) {
    if (schema.nodes[node.type ?? '']?.isInline) {
      if (!run) blocks.push({ type: 'paragraph', content: (run = []) });
      run.push(node);
    } else {
      run = null;
      blocks.push(node);
    }
  }
  return blocks;
}

function serialize(nodes: JSONContent[]): string {
  return bridge().manager.serialize({ type: 'doc', content: nodes }).replace(/^\n+|\n+$/g, '');
}

// The link address of each run of text in `nodes` ("" for text without one), in order.
function link_runs(nodes: JSONContent[]): string[] {
  const runs: string[] = [];
  const walk = (node: JSONContent) => {
    if (node.type === 'text') {
      const link = node.marks?.find((mark) => mark.type === 'link');
      const href = link ? String(link.attrs?.['href'] ?? '') : '';
      if (runs[runs.length - 1] !== href) runs.push(href);
    }
    node.content?.forEach(walk);
  };
  nodes.forEach(walk);
  return runs;
}

// A bare address reads back as a longer one when text that can continue an address follows it ("x", an
// image): such blocks write their links in full.
function write_nodes(nodes: JSONContent[]): string {
  link_form.used = false;
  const text = serialize(nodes);
  if (!link_form.used) return text;
  const back = (bridge().manager.parse(text).content ?? []) as JSONContent[];
  if (JSON.stringify(link_runs(back)) === JSON.stringify(link_runs(nodes))) return text;
  link_form.bare = false;
  try {
    return serialize(nodes);
  } finally {
    link_form.bare = true;
  }
}

// --- blocks ---------------------------------------------------------------------------------------------------
export interface Block {
  // The block's source text, without the line ends after it.
  raw: string;
  // The editor's nodes for it (none for a link reference definition).
  nodes: JSONContent[];
  keys: string[];
  // The text between this block and the next.
  after: string;
}

export interface Parsed {
  shape: Shape;
  blocks: Block[];
  content: JSONContent;
}

interface Token {
  type: string;
  raw: string;
}

function read_blocks(body: string): Block[] | null {
  if (body === '') return [];
  const { manager } = bridge();
  // Lexed a piece at a time, at cuts where a piece lexes alone as it would in the whole: the lexer's cost
  // grows with the square of its input in WebKit's engine (a long document took many seconds to open).
  const tokens = split_segments(body).flatMap((segment) => manager.instance.lexer(segment.text) as unknown as Token[]);
  if (tokens.map((t) => t.raw).join('') !== body) return null;
  const definitions = tokens.filter((t) => t.type === 'def').map((t) => t.raw.replace(/\n+$/, ''));
  const context = definitions.length > 0 ? `\n\n${definitions.join('\n')}` : '';
  const blocks: Block[] = [];
  for (const token of tokens) {
    const last = blocks[blocks.length - 1];
    if (token.type === 'space') {
      if (last) last.after += token.raw;
      else return null;
      continue;
    }
    const raw = token.raw.replace(/\n+$/, '');
    const nodes =
      token.type === 'def' ? [] : as_blocks((manager.parse(raw + context).content ?? []) as JSONContent[]).map(canonical);
    blocks.push({ raw, nodes, keys: nodes.map((n) => JSON.stringify(n)), after: token.raw.slice(raw.length) });
  }
  return blocks;
}

export function parse_document(text: string): Parsed {
  const { shape, body } = split_document(text);
  const blocks = read_blocks(body);
  if (blocks === null) {
    // Text the block reader cannot account for byte by byte: read whole, written back in normal form.
    const content = as_blocks(bridge().manager.parse(body).content ?? []).map(canonical);
    return { shape, blocks: [], content: { type: 'doc', content } };
  }
  const content = blocks.flatMap((b) => b.nodes);
  return { shape, blocks, content: { type: 'doc', content: content.length > 0 ? content : [{ type: 'paragraph' }] } };
}

// Which new nodes are old ones, in order: old index per new index (or -1). Common ends first; the middle by
// longest common subsequence while it is small enough, else taken as changed.
function match_nodes(old_keys: string[], new_keys: string[]): number[] {
  const n = old_keys.length;
  const m = new_keys.length;
  const matched = new Array<number>(m).fill(-1);
  let start = 0;
  while (start < n && start < m && old_keys[start] === new_keys[start]) {
    matched[start] = start;
    start += 1;
  }
  let end = 0;
  while (end < n - start && end < m - start && old_keys[n - 1 - end] === new_keys[m - 1 - end]) {
    matched[m - 1 - end] = n - 1 - end;
    end += 1;
  }
  const a = n - start - end;
  const b = m - start - end;
  if (a === 0 || b === 0 || a * b > 4_000_000) return matched;
  const table = Array.from({ length: a + 1 }, () => new Uint32Array(b + 1));
  for (let i = a - 1; i >= 0; i -= 1)
    for (let j = b - 1; j >= 0; j -= 1)
      table[i]![j] =
        old_keys[start + i] === new_keys[start + j] ? table[i + 1]![j + 1]! + 1 : Math.max(table[i + 1]![j]!, table[i]![j + 1]!);
  for (let i = 0, j = 0; i < a && j < b; ) {
    if (old_keys[start + i] === new_keys[start + j]) {
      matched[start + j] = start + i;
      i += 1;
      j += 1;
    } else if (table[i + 1]![j]! >= table[i]![j + 1]!) i += 1;
    else j += 1;
  }
  return matched;
}

// Where each of `nodes` starts in `text`, the text the writer made of them together: found by writing
// the nodes before it, when that is how the text begins; else at the start. A long run (the whole text
// read without blocks) is not measured node by node.
function node_starts(nodes: JSONContent[], text: string): number[] {
  if (nodes.length > 50) return nodes.map(() => 0);
  return nodes.map((_, k) => {
    if (k === 0) return 0;
    const before = write_nodes(nodes.slice(0, k));
    if (!text.startsWith(before)) return 0;
    let at = before.length;
    while (text[at] === '\n') at += 1;
    return at;
  });
}

// The body for the editor's content: unchanged blocks as they were written, the rest in normal form.
export function write_body(blocks: Block[], content: JSONContent): string {
  return write_body_mapped(blocks, content).body;
}

// The body, with the offset at which each top-level node of the content starts in it.
export function write_body_mapped(blocks: Block[], content: JSONContent): { body: string; starts: number[] } {
  const nodes = (content.content ?? []) as JSONContent[];
  const new_keys = nodes.map((n) => JSON.stringify(n));
  const owner: number[] = [];
  const first: number[] = [];
  blocks.forEach((block, index) => {
    first.push(owner.length);
    for (let k = 0; k < block.nodes.length; k += 1) owner.push(index);
  });
  const old_keys = blocks.flatMap((b) => b.keys);
  const matched = match_nodes(old_keys, new_keys);
  // A block is kept when all its nodes came through, in order and together.
  const kept_at = new Map<number, number>();
  for (let j = 0; j < nodes.length; j += 1) {
    const i = matched[j]!;
    if (i < 0 || first[owner[i]!] !== i) continue;
    const block = blocks[owner[i]!]!;
    let whole = true;
    for (let k = 0; k < block.nodes.length; k += 1) if (matched[j + k] !== i + k) whole = false;
    if (whole) kept_at.set(j, owner[i]!);
  }
  // Each piece with the top-level nodes it holds: the first one's index and their starts in its text.
  const pieces: { text: string; block: number | null; first?: number; starts?: number[] }[] = [];
  const placed = new Set<number>();
  // Link reference definitions have no nodes: they follow the block before them, or stand at the start.
  const definitions_after = (index: number) => {
    for (let d = index + 1; d < blocks.length && blocks[d]!.nodes.length === 0; d += 1) {
      pieces.push({ text: blocks[d]!.raw, block: d });
      placed.add(d);
    }
  };
  definitions_after(-1);
  let pending: JSONContent[] = [];
  let pending_first = 0;
  const flush = () => {
    if (pending.length === 0) return;
    const text = write_nodes(pending);
    if (text !== '') pieces.push({ text, block: null, first: pending_first, starts: node_starts(pending, text) });
    pending = [];
  };
  for (let j = 0; j < nodes.length; ) {
    const index = kept_at.get(j);
    if (index === undefined) {
      if (pending.length === 0) pending_first = j;
      pending.push(nodes[j]!);
      j += 1;
      continue;
    }
    flush();
    pieces.push({ text: blocks[index]!.raw, block: index, first: j, starts: blocks[index]!.nodes.map(() => 0) });
    placed.add(index);
    definitions_after(index);
    j += blocks[index]!.nodes.length;
  }
  flush();
  blocks.forEach((block, index) => {
    if (block.nodes.length === 0 && !placed.has(index)) pieces.push({ text: block.raw, block: index });
  });
  let out = '';
  const starts: number[] = nodes.map(() => -1);
  pieces.forEach((piece, k) => {
    if (k > 0) {
      const before = pieces[k - 1]!;
      const after = before.block !== null ? blocks[before.block]!.after : '';
      // The spacing of the text between neighbours it had; at least a blank line next to a new block, so
      // that it does not run into its neighbour.
      if (before.block !== null && piece.block === before.block + 1) out += after;
      else out += piece.block === null && after.includes('\n\n') ? after : '\n\n';
    }
    piece.starts?.forEach((start, n) => (starts[piece.first! + n] = out.length + start));
    out += piece.text;
  });
  // A node the writer wrote as nothing stands where the next text does.
  for (let j = nodes.length - 1; j >= 0; j -= 1) if (starts[j]! < 0) starts[j] = j + 1 < nodes.length ? starts[j + 1]! : out.length;
  return { body: out, starts };
}

export function write_document(parsed: Parsed, content: JSONContent): string {
  return join_document(parsed.shape, write_body(parsed.blocks, content));
}

// Where the caret of the editor stands in the written text: in the top-level node `node`, after
// `before` (the text of its text block before the caret) and before `after` (the text that follows it).
// The place is found by that text within the node's own written text; when the text is not found as it
// stands there (marks written as Markdown around it), at the start of the node.
export interface Caret {
  node: number;
  before: string;
  after: string;
}

// The caret's place in a node's written text: after the text before it (or the longest end of that text,
// of four characters or more, that stands there as typed), else before the text after it, else 0.
function place_in(own: string, caret: Caret): number {
  for (let length = caret.before.length; length >= Math.min(4, caret.before.length) && length > 0; length -= 1) {
    const end = caret.before.slice(caret.before.length - length);
    const found = own.indexOf(end);
    if (found >= 0) return found + end.length;
  }
  const head = caret.after.slice(0, 24);
  const found = head ? own.indexOf(head) : -1;
  return found >= 0 ? found : 0;
}

export function write_document_at(parsed: Parsed, content: JSONContent, caret: Caret): { text: string; offset: number } {
  const { body, starts } = write_body_mapped(parsed.blocks, content);
  const start = starts[caret.node] ?? body.length;
  const end = starts.find((at, j) => j > caret.node && at > start) ?? body.length;
  const own = body.slice(start, end);
  const within = place_in(own, caret);
  const text = join_document(parsed.shape, body);
  // The offset in the whole text: the outer shape before the body, and a CR before every line end when the
  // text is written with CRLF.
  const lead = (parsed.shape.bom ? 1 : 0) + parsed.shape.front_matter.length + (body === '' ? 0 : parsed.shape.leading.length);
  const before_body = parsed.shape.front_matter + (body === '' ? '' : parsed.shape.leading);
  const in_body = body.slice(0, start + within);
  const crs = parsed.shape.crlf ? (before_body.match(/\n/g)?.length ?? 0) + (in_body.match(/\n/g)?.length ?? 0) : 0;
  return { text, offset: lead + in_body.length + crs };
}

// The whole text after one trip through the editor without an edit.
export function round_trip(text: string): string {
  const parsed = parse_document(text);
  return write_document(parsed, parsed.content);
}

// The text the writer makes of a text: every block in normal form.
export function normalise(text: string): string {
  const parsed = parse_document(text);
  return join_document(parsed.shape, write_nodes((parsed.content.content ?? []) as JSONContent[]));
}
