// The bridge between a document's Markdown text and the rich editor's content.
//
// The text's outer shape (a byte-order mark, front matter, blank lines before the body, the line ends, the
// final line end) is kept apart and put back as it was. The body is cut into its top-level blocks on the
// original text: each block remembers its own source, and when the editor's content is written back,
// every block the user left as it was is written as its source, byte for byte, with the original spacing
// between unchanged neighbours. An edited block is written as its source with the edit made in it, where
// that text reads back as the edited content; else (and for new blocks) by the Markdown writer, in its
// normal form. A text that cannot be cut so is not given to the rich editor at all (`refused`).
import { getSchema, type JSONContent } from '@tiptap/core';
import type { Schema } from '@tiptap/pm/model';
import { MarkdownManager } from '@tiptap/markdown';
import { diffChars, type ChangeObject } from 'diff';
import { editor_extensions, link_form } from './extensions';
import { split_segments } from '../../../lib/markdown/segments';

export interface Shape {
  bom: boolean;
  // The front matter with its closing line and the blank lines after it.
  front_matter: string;
  // Blank lines before the body (without front matter).
  leading: string;
  // Every line end was CRLF: the body is read and written with LF, and CRLF is put back.
  crlf: boolean;
  // The line ends after the body.
  trailing: string;
}

export interface Split {
  shape: Shape;
  // The body with LF line ends, as it is read.
  body: string;
  // The body as the text holds it (its own mix of line ends), and where each character of `body` stands in
  // it (null when the two are the same text).
  source: string;
  at: Int32Array | null;
}

const FRONT_MATTER = /^---[ \t]*\n(?:[\s\S]*?\n)?(?:---|\.\.\.)[ \t]*(?:\n|$)(?:[ \t]*\n)*/;

export function split_document(text: string): Split {
  const bom = text.startsWith('\uFEFF');
  const whole = bom ? text.slice(1) : text;
  // Written back with CRLF when every line end was one; a text of mixed line ends is read with LF and its
  // unedited parts written back as they stand.
  const crlf = /\r\n/.test(whole) && !/(^|[^\r])\n/.test(whole) && !/\r(?!\n)/.test(whole);
  let rest = crlf ? whole.replace(/\r\n/g, '\n') : whole;
  let original = rest;
  let at: Int32Array | null = null;
  if (!crlf && rest.includes('\r')) {
    const normal = rest.replace(/\r\n?/g, '\n');
    at = new Int32Array(normal.length + 1);
    for (let i = 0, j = 0; i <= normal.length; i += 1, j += 1) {
      at[i] = j;
      if (rest[j] === '\r' && rest[j + 1] === '\n') j += 1;
    }
    rest = normal;
  }
  const slice = (from: number, to: number) => (at ? original.slice(at[from]!, at[to]!) : rest.slice(from, to));
  const match = FRONT_MATTER.exec(rest);
  const front = match ? match[0].length : 0;
  const lead = front ? 0 : (/^(?:[ \t]*\n)+/.exec(rest)?.[0].length ?? 0);
  const body_start = front + lead;
  const after_body = rest.slice(body_start);
  const trailing_length = text === '' ? 0 : (/\n*$/.exec(after_body)?.[0].length ?? 0);
  const body_end = rest.length - trailing_length;
  const shape: Shape = {
    bom,
    front_matter: slice(0, front),
    leading: slice(front, body_start),
    crlf,
    // A text begun from nothing ends its last line the usual way.
    trailing: text === '' ? '\n' : slice(body_end, rest.length),
  };
  const body = rest.slice(body_start, body_end);
  if (at) {
    const base = at[body_start]!;
    const map = at.slice(body_start, body_end + 1).map((offset) => offset - base);
    original = original.slice(base, at[body_end]!);
    return { shape, body, source: original, at: map };
  }
  return { shape, body, source: body, at: null };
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

type Manager = {
  parseHTMLToken: (token: { raw?: string; text?: string; block?: boolean }) => JSONContent | null;
  applyMarkToContent: (type: string, content: JSONContent[], attrs?: Record<string, unknown>) => JSONContent[];
};

function bridge(): Bridge {
  if (shared) return shared;
  const extensions = editor_extensions();
  const manager = new MarkdownManager({ extensions });
  const schema = getSchema(extensions);
  const inner = manager as unknown as Manager;
  // Raw HTML stays raw: the editor keeps it as its source text instead of reading it into its own nodes
  // (or dropping what it has no node for).
  inner.parseHTMLToken = (token) => {
    const raw = String(token.raw ?? token.text ?? '');
    if (!raw.trim()) return null;
    return token.block
      ? { type: 'htmlBlock', attrs: { html: raw.replace(/\n+$/, '') } }
      : { type: 'htmlInline', attrs: { html: raw } };
  };
  // A link's text that holds an image, raw HTML, an entity or a formula: the reader puts marks on text
  // alone, so such a node takes the link as its attributes (else a linked badge lost its link).
  const apply_mark = inner.applyMarkToContent.bind(manager);
  inner.applyMarkToContent = (type, content, attrs) => {
    const marked =
      type !== 'link'
        ? content
        : content.map((node) =>
            node.type !== 'text' && schema.nodes[node.type ?? '']?.spec.attrs?.['href'] && (node.attrs?.['href'] ?? null) === null
              ? { ...node, attrs: { ...node.attrs, href: attrs?.['href'] ?? '', link_title: attrs?.['title'] ?? null } }
              : node,
          );
    return apply_mark(type, marked, attrs);
  };
  shared = { manager, schema };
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
  // The block's text as read (LF line ends), without the line ends after it, and where it starts in the body.
  raw: string;
  start: number;
  // The same as the text holds it (its own line ends): what is written while the block is left as it is.
  source: string;
  // The editor's nodes for it (none for a link reference definition, or text kept as it stands).
  nodes: JSONContent[];
  keys: string[];
  // The text between this block and the next, as read and as the text holds it.
  after: string;
  after_source: string;
}

export interface Parsed {
  shape: Shape;
  blocks: Block[];
  content: JSONContent;
  // Why the rich editor does not take the text (it could not be cut into blocks on its own text, or is
  // nested past what the reader can follow); null when it does.
  refused: 'blocks' | 'nesting' | null;
}

interface Token {
  type: string;
  raw: string;
}

// A label as references match it: case and runs of white space do not count.
function label_key(label: string): string {
  return label.trim().replace(/\s+/g, ' ').toLowerCase();
}

const DEFINITION = /^ {0,3}\[((?:\\.|[^\\\]])+)\]:/;

function add_definition(definitions: Map<string, string>, raw: string): void {
  const label = DEFINITION.exec(raw)?.[1];
  if (label !== undefined && !definitions.has(label_key(label))) definitions.set(label_key(label), raw);
}

// The definitions a block can use: those whose label stands in brackets in it.
function definitions_for(raw: string, definitions: Map<string, string>): string {
  if (definitions.size === 0 || !raw.includes('[')) return '';
  const wanted: string[] = [];
  for (const match of raw.matchAll(/\[((?:\\.|[^\\[\]])*)\]/g)) {
    const found = definitions.get(label_key(match[1]!));
    if (found !== undefined && !wanted.includes(found)) wanted.push(found);
  }
  return wanted.length > 0 ? `\n\n${wanted.join('\n')}` : '';
}

// The top-level blocks of a body (LF line ends) on its own text; null where the reader's tokens do not
// stand in the text, or leave text between them that is no link definition.
// `known` are definitions of the text around it.
function read_blocks(
  body: string,
  source: (from: number, to: number) => string = (from, to) => body.slice(from, to),
  known?: Map<string, string>,
): Block[] | null {
  if (body === '') return [];
  const { manager } = bridge();
  // Lexed a piece at a time, at cuts where a piece lexes alone as it would in the whole: the lexer's cost
  // grows with the square of its input in WebKit's engine (a long document took many seconds to open).
  const tokens = split_segments(body).flatMap((segment) => manager.instance.lexer(segment.text) as unknown as Token[]);
  const definitions = new Map<string, string>(known);
  const pieces: { raw: string; start: number; parse: boolean; after: string }[] = [];
  const kept_as_is = (text: string, start: number): boolean => {
    // Text the lexer leaves out: a definition it takes for a repeat, or one it does not keep ("[//]: <> (x)").
    const trimmed = text.replace(/\n+$/, '');
    if (!DEFINITION.test(trimmed)) return /^\s*$/.test(text);
    pieces.push({ raw: trimmed, start, parse: false, after: text.slice(trimmed.length) });
    return true;
  };
  let at = 0;
  for (const token of tokens) {
    if (!token.raw) continue;
    const start = body.startsWith(token.raw, at) ? at : body.indexOf(token.raw, at);
    if (start < 0) return null;
    if (start > at && !kept_as_is(body.slice(at, start), at)) {
      const last = pieces[pieces.length - 1];
      if (!last || !/^\s*$/.test(body.slice(at, start))) return null;
      last.after += body.slice(at, start);
    }
    at = start + token.raw.length;
    if (token.type === 'space') {
      const last = pieces[pieces.length - 1];
      if (last) last.after += token.raw;
      else pieces.push({ raw: '', start, parse: false, after: token.raw });
      continue;
    }
    const raw = token.raw.replace(/\n+$/, '');
    if (token.type === 'def') add_definition(definitions, raw);
    pieces.push({ raw, start, parse: token.type !== 'def', after: token.raw.slice(raw.length) });
  }
  if (at < body.length && !kept_as_is(body.slice(at), at)) return null;
  return pieces.map((piece) => {
    const nodes = piece.parse
      ? as_blocks((manager.parse(piece.raw + definitions_for(piece.raw, definitions)).content ?? []) as JSONContent[]).map(canonical)
      : [];
    const end = piece.start + piece.raw.length;
    return {
      raw: piece.raw,
      start: piece.start,
      source: source(piece.start, end),
      nodes,
      keys: nodes.map((n) => JSON.stringify(n)),
      after: piece.after,
      after_source: source(end, end + piece.after.length),
    };
  });
}

// Whether an error is the reader running out of stack on text nested too deep.
function too_deep(error: unknown): boolean {
  return error instanceof RangeError || /too much recursion|call stack/i.test(String(error));
}

export function parse_document(text: string): Parsed {
  const split = split_document(text);
  const { shape, body } = split;
  const source = split.at ? (from: number, to: number) => split.source.slice(split.at![from]!, split.at![to]!) : undefined;
  let blocks: Block[] | null;
  try {
    blocks = read_blocks(body, source);
  } catch (error) {
    if (!too_deep(error)) throw error;
    return { shape, blocks: [], content: { type: 'doc', content: [{ type: 'paragraph' }] }, refused: 'nesting' };
  }
  if (blocks === null) {
    // Text the block reader cannot account for byte by byte: not for the rich editor. (Its content, read
    // whole, is still given, and written back as read while it is left as it is.)
    const content = as_blocks(bridge().manager.parse(body).content ?? []).map(canonical);
    const whole: Block = { raw: body, start: 0, source: split.source, nodes: content, keys: content.map((n) => JSON.stringify(n)), after: '', after_source: '' };
    return { shape, blocks: [whole], content: { type: 'doc', content: content.length > 0 ? content : [{ type: 'paragraph' }] }, refused: 'blocks' };
  }
  const content = blocks.flatMap((b) => b.nodes);
  return { shape, blocks, content: { type: 'doc', content: content.length > 0 ? content : [{ type: 'paragraph' }] }, refused: null };
}

// The text read once for the editor view's question below and the rich editor that then holds it.
let last_read: { text: string; parsed: Parsed } | null = null;
export function read_for_editor(text: string): Parsed {
  if (last_read?.text !== text) last_read = { text, parsed: parse_document(text) };
  return last_read.parsed;
}

// Whether the rich editor can hold a text and write back only what is edited in it (else the text is
// edited in the source view).
export function rich_refusal(text: string): Parsed['refused'] {
  return read_for_editor(text).refused;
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

// --- an edit made in a block's own text ---------------------------------------------------------------------
// Edited blocks this long (with their normal form) are written in normal form rather than compared.
const PATCH_LIMIT = 60_000;

function common_prefix(a: string, b: string): number {
  let n = 0;
  while (n < a.length && n < b.length && a[n] === b[n]) n += 1;
  return n;
}

function common_suffix(a: string, b: string, limit: number): number {
  let n = 0;
  while (n < limit && a[a.length - 1 - n] === b[b.length - 1 - n]) n += 1;
  return n;
}

// The places in `to` that stand for `offset` in `from`, by their differences: the first and the last (they
// differ where `to` has text of its own there).
function place_of(changes: ChangeObject<string>[], offset: number): [number, number] {
  let i = 0;
  let j = 0;
  let first: number | null = null;
  let last = 0;
  for (const change of changes) {
    const length = change.value.length;
    if (change.added) {
      if (offset === i) {
        first ??= j;
        last = j + length;
      }
      j += length;
    } else if (change.removed) {
      if (offset >= i && offset <= i + length) {
        first ??= j;
        last = j;
      }
      i += length;
    } else {
      if (offset >= i && offset <= i + length) {
        first ??= j + (offset - i);
        last = j + (offset - i);
      }
      i += length;
      j += length;
    }
  }
  return [first ?? j, first === null ? j : last];
}

// The text of a run of edited blocks with the edit made in their own text, and where its nodes start in
// it; null where no such text reads back as the edited nodes between the same neighbours.
function patched(
  blocks: Block[],
  from: number,
  to: number,
  nodes: JSONContent[],
  definitions: Map<string, string>,
): { text: string; starts: number[] } | null {
  let text = '';
  for (let k = from; k < to; k += 1) text += blocks[k]!.source + (k + 1 < to ? blocks[k]!.after_source : '');
  const old_text = write_nodes(blocks.slice(from, to).flatMap((b) => b.nodes));
  const new_text = write_nodes(nodes);
  if (old_text === new_text || text.length + old_text.length > PATCH_LIMIT) return null;
  const prefix = common_prefix(old_text, new_text);
  const suffix = common_suffix(old_text, new_text, Math.min(old_text.length, new_text.length) - prefix);
  const middle = new_text.slice(prefix, new_text.length - suffix);
  const changes = diffChars(old_text, text, { timeout: 250 });
  if (!changes) return null;
  const [start_first, start_last] = place_of(changes, prefix);
  const [end_first, end_last] = place_of(changes, old_text.length - suffix);
  const tried = new Set<string>();
  const spans = ([
    [start_first, end_first],
    [start_last, end_last],
    [start_last, end_first],
    [start_first, end_last],
  ] as [number, number][]).sort((x, y) => x[1] - x[0] - (y[1] - y[0]));
  for (const [a, b] of spans) {
    if (a > b) continue;
    const candidate = text.slice(0, a) + middle + text.slice(b);
    if (tried.has(candidate)) continue;
    tried.add(candidate);
    const starts = reads_as(blocks, from, to, candidate, nodes, definitions);
    if (starts) return { text: candidate, starts };
  }
  return null;
}

// The text of each of the blocks from..to for its part of `nodes` (as many as it had): as it stood where
// unchanged, else with its edit made in its own text, else in normal form; null when the counts differ.
function block_texts(blocks: Block[], from: number, to: number, nodes: JSONContent[], definitions: Map<string, string>): string[] | null {
  const count = blocks.slice(from, to).reduce((n, b) => n + b.nodes.length, 0);
  if (count !== nodes.length) return null;
  const texts: string[] = [];
  let at = 0;
  for (let k = from; k < to; k += 1) {
    const block = blocks[k]!;
    const own = nodes.slice(at, at + block.nodes.length);
    at += block.nodes.length;
    if (block.nodes.length === 0 || own.every((node, n) => JSON.stringify(node) === block.keys[n])) texts.push(block.source);
    else texts.push(patched(blocks, k, k + 1, own, definitions)?.text ?? write_nodes(own));
  }
  return texts;
}

// Whether `text`, standing where blocks from..to stood (between the same neighbours), reads back as
// `nodes`; and then where each node starts in it.
function reads_as(
  blocks: Block[],
  from: number,
  to: number,
  text: string,
  nodes: JSONContent[],
  definitions: Map<string, string>,
): number[] | null {
  const before = from > 0 ? blocks[from - 1]! : null;
  const after = to < blocks.length ? blocks[to]! : null;
  const lead = before ? before.raw + before.after : '';
  const probe = (lead + text.replace(/\r\n?/g, '\n') + (after ? blocks[to - 1]!.after + after.raw : '')).replace(/\r\n?/g, '\n');
  const read = read_blocks(probe, undefined, definitions);
  if (!read) return null;
  const expected = [...(before?.keys ?? []), ...nodes.map((n) => JSON.stringify(canonical(n))), ...(after?.keys ?? [])];
  const keys = read.flatMap((b) => b.keys);
  if (keys.length !== expected.length || keys.some((key, k) => key !== expected[k])) return null;
  // The link definitions among them stay as they were.
  // (Line by line: where the lexer takes a repeated definition for none depends on how the text is cut.)
  const kept = (list: Block[]) => list.filter((b) => b.nodes.length === 0 && b.raw).flatMap((b) => b.raw.split('\n'));
  const had = kept([...(before ? [before] : []), ...blocks.slice(from, to), ...(after ? [after] : [])]);
  if (JSON.stringify(kept(read)) !== JSON.stringify(had)) return null;
  const starts: number[] = [];
  const skip = before?.nodes.length ?? 0;
  for (const block of read) for (const _ of block.nodes) starts.push(block.start - lead.length);
  return starts.slice(skip, skip + nodes.length).map((start) => Math.max(0, start));
}

// The body for the editor's content: unchanged blocks as they were written, the rest in normal form.
export function write_body(blocks: Block[], content: JSONContent): string {
  return write_body_mapped(blocks, content).body;
}

interface Piece {
  text: string;
  // The blocks of the text it holds as they stood (first and last), or null for new text.
  first_block: number | null;
  last_block: number | null;
  // The top-level nodes it holds: the first one's index and their starts in its text.
  first?: number;
  starts?: number[];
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
  const kept: { node: number; block: number }[] = [];
  for (let j = 0; j < nodes.length; j += 1) {
    const i = matched[j]!;
    if (i < 0 || first[owner[i]!] !== i) continue;
    const block = blocks[owner[i]!]!;
    let whole = true;
    for (let k = 0; k < block.nodes.length; k += 1) if (matched[j + k] !== i + k) whole = false;
    if (whole && (kept.length === 0 || owner[i]! > kept[kept.length - 1]!.block)) kept.push({ node: j, block: owner[i]! });
  }
  const definitions = new Map<string, string>();
  for (const block of blocks) if (block.nodes.length === 0 && block.raw) add_definition(definitions, block.raw);
  const pieces: Piece[] = [];
  const original = (index: number) => pieces.push({ text: blocks[index]!.source, first_block: index, last_block: index });
  // What stands between two kept blocks: the old blocks from..to and the new nodes node_from..node_to.
  const gap = (from: number, to: number, node_from: number, node_to: number) => {
    const written = nodes.slice(node_from, node_to);
    const had_nodes = blocks.slice(from, to).some((b) => b.nodes.length > 0);
    // Blocks without nodes (link definitions) stay, whatever became of the blocks around them.
    const keep_definitions = () => {
      for (let k = from; k < to; k += 1) if (blocks[k]!.nodes.length === 0) original(k);
    };
    if (written.length > 0 && had_nodes) {
      // Block by block where each kept its number of nodes, each stretch read back in its place (a stretch
      // that does not is halved, down to single blocks).
      const texts = to - from > 1 ? block_texts(blocks, from, to, written, definitions) : null;
      if (texts) {
        const offsets = [node_from];
        for (let k = from; k < to; k += 1) offsets.push(offsets[offsets.length - 1]! + blocks[k]!.nodes.length);
        const stretch = (a: number, b: number) => {
          let text = '';
          for (let k = a; k < b; k += 1) text += texts[k - from]! + (k + 1 < b ? blocks[k]!.after_source : '');
          const own = nodes.slice(offsets[a - from]!, offsets[b - from]!);
          const starts = reads_as(blocks, a, b, text, own, definitions);
          if (starts || b - a === 1) {
            pieces.push({ text, first_block: a, last_block: b - 1, first: offsets[a - from]!, starts: starts ?? node_starts(own, text) });
            return;
          }
          const middle = (a + b) >> 1;
          stretch(a, middle);
          stretch(middle, b);
        };
        stretch(from, to);
        return;
      }
      const edit = patched(blocks, from, to, written, definitions);
      if (edit) {
        pieces.push({ text: edit.text, first_block: from, last_block: to - 1, first: node_from, starts: edit.starts });
        return;
      }
    }
    if (written.length === 0) return keep_definitions();
    const text = write_nodes(written);
    if (!had_nodes) keep_definitions();
    if (text !== '') pieces.push({ text, first_block: null, last_block: null, first: node_from, starts: node_starts(written, text) });
    if (had_nodes) keep_definitions();
  };
  let block_at = 0;
  let node_at = 0;
  for (const { node, block } of kept) {
    gap(block_at, block, node_at, node);
    pieces.push({ text: blocks[block]!.source, first_block: block, last_block: block, first: node, starts: blocks[block]!.nodes.map(() => 0) });
    block_at = block + 1;
    node_at = node + blocks[block]!.nodes.length;
  }
  gap(block_at, blocks.length, node_at, nodes.length);
  let out = '';
  const starts: number[] = nodes.map(() => -1);
  pieces.forEach((piece, k) => {
    if (k > 0) {
      const before = pieces[k - 1]!;
      const after = before.last_block !== null ? blocks[before.last_block]!.after_source : '';
      // The spacing of the text between neighbours it had; at least a blank line next to a new block, so
      // that it does not run into its neighbour.
      if (before.last_block !== null && piece.first_block === before.last_block + 1) out += after;
      else out += /\n[ \t]*\r?\n/.test(after) ? after : '\n\n';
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
