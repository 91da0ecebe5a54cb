// A Markdown text as blocks (its top-level tokens), each rendered once: lexed a piece at a time, so a long
// document never blocks the page, and re-lexed only from its last piece when the text grows (a streamed
// answer). Rendered blocks are kept by their text, so an answer shown again, or a block unchanged by an
// edit, costs a copy of its nodes.
import type { Token } from 'marked';
import { enhance, prepare, type Citations, type EnhanceOptions } from './enhance';
import { get } from 'svelte/store';
import { t } from '../i18n';
import { lex_with_links, token_html, type Links, type TexDelimiters } from './parse';
import { sanitize } from './sanitize';
import { html_balance, split_segments, type Segment } from './segments';

export interface Block {
  key: string; // the block's text, with the rendering options it depends on
  token: Token;
  line: number; // first line, counted from 1
  lines: number; // lines it spans (at least 1)
}

function count_lines(text: string): number {
  let count = 0;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) count += 1;
  return count;
}

// Text nested deeper than this (block quotes and list items in list items) is shown as it stands: the
// reader's recursion and the page's layout give out on such depths.
export const NESTING_LIMIT = 64;

export function nested_too_deep(text: string): boolean {
  for (const match of text.matchAll(/^(?:[ \t]*(?:>|[-+*][ \t]|\d{1,9}[.)][ \t]))+/gm)) {
    const markers = match[0].match(/>|[-+*][ \t]|\d{1,9}[.)][ \t]/g);
    if (markers && markers.length > NESTING_LIMIT) return true;
  }
  return false;
}

// The token of a piece shown as it stands, with a note saying why.
export const TOO_DEEP = 'nuv_too_deep';

// The blocks of a piece's tokens: an HTML block that opens a container takes the blocks up to the one that
// closes it.
function group_html(tokens: Token[]): Token[] {
  const out: Token[] = [];
  for (let k = 0; k < tokens.length; k += 1) {
    const token = tokens[k]!;
    const balance = token.type === 'html' ? html_balance(token.raw) : 0;
    if (balance <= 0) {
      out.push(token);
      continue;
    }
    let open = balance;
    let end = k;
    while (open > 0 && end + 1 < tokens.length) {
      end += 1;
      const next = tokens[end]!;
      if (next.type === 'html') open += html_balance(next.raw);
    }
    const members = tokens.slice(k, end + 1);
    out.push({ type: 'html_group', raw: members.map((m) => m.raw).join(''), tokens: members } as unknown as Token);
    k = end;
  }
  return out;
}

export class MarkdownDocument {
  private text = '';
  private readonly delimiters: TexDelimiters;
  // The link definitions of each piece that holds any, by its text.
  private piece_links = new Map<string, Links>();

  constructor(delimiters: TexDelimiters = 'all') {
    this.delimiters = delimiters;
  }
  private segments: Segment[] = [];
  private links: Links = {};
  private links_key = '';
  // Blocks rendered under other reference definitions are other blocks.
  private links_id = 0;
  private static next_links_id = 1;
  private tokens = new Map<string, Token[]>();

  // The pieces of the new text; the tokens of pieces that did not change are kept.
  update(text: string): Segment[] {
    if (text === this.text && this.segments.length) return this.segments;
    const last = this.segments[this.segments.length - 1];
    if (last && text.startsWith(this.text) && this.segments.length > 1) {
      this.segments = [...this.segments.slice(0, -1), ...split_segments(text, undefined, last.start, last.line)];
    } else {
      this.segments = split_segments(text);
    }
    this.text = text;
    const links = this.definitions();
    const key = JSON.stringify(links);
    if (key !== this.links_key) {
      this.links = links;
      this.links_key = key;
      this.links_id = key === '{}' ? 0 : MarkdownDocument.next_links_id++;
      this.tokens.clear();
    }
    const wanted = new Set(this.segments.map((s) => s.text));
    for (const piece of this.tokens.keys()) if (!wanted.has(piece)) this.tokens.delete(piece);
    return this.segments;
  }

  // The reference definitions of the whole text (the first of a label holds), so that each piece lexed
  // alone resolves references defined in another piece: read by the lexer from the pieces that may hold
  // one, so a definition in a code block or on a paragraph's continuation line is none.
  private definitions(): Links {
    const links: Links = {};
    const kept = new Map<string, Links>();
    for (const segment of this.segments) {
      if (!segment.text.includes(']:') || !/^ {0,3}\[(?:\\.|[^\\\]])+\]:/m.test(segment.text)) continue;
      let found = this.piece_links.get(segment.text);
      if (!found) {
        try {
          found = nested_too_deep(segment.text) ? {} : lex_with_links(segment.text, {}, this.delimiters).links;
        } catch {
          found = {};
        }
      }
      kept.set(segment.text, found);
      for (const [label, link] of Object.entries(found)) if (!(label in links)) links[label] = link;
    }
    this.piece_links = kept;
    return links;
  }

  // Changes whenever the reference definitions do, which changes every block's key.
  get links_version(): number {
    return this.links_id;
  }

  // Whether a piece's tokens are at hand (its blocks cost no lexing).
  lexed(segment: Segment): boolean {
    return this.tokens.has(segment.text);
  }

  // The blocks of one piece (lexed on first request).
  blocks(segment: Segment, options_key = ''): Block[] {
    let tokens = this.tokens.get(segment.text);
    if (!tokens) {
      try {
        if (nested_too_deep(segment.text)) throw new RangeError('nested too deep');
        tokens = group_html(lex_with_links(segment.text, this.links, this.delimiters).tokens);
      } catch {
        // The reader gave out (its stack, on text nested thousands deep): the piece is shown as it stands.
        tokens = [{ type: TOO_DEEP, raw: segment.text } as unknown as Token];
      }
      this.tokens.set(segment.text, tokens);
    }
    const blocks: Block[] = [];
    let line = segment.line;
    for (const token of tokens) {
      const breaks = count_lines(token.raw);
      if (token.type !== 'space' && token.type !== 'def') {
        const trailing = token.raw.endsWith('\n') ? 1 : 0;
        const key = `${this.delimiters}\u0000${options_key}\u0000${this.links_id}\u0000${token.raw}`;
        blocks.push({ key, token, line, lines: Math.max(1, breaks - trailing + 1) });
      }
      line += breaks;
    }
    return blocks;
  }
}

// --- rendering -------------------------------------------------------------------------------------------

const CACHE_LIMIT = 4000;
const cache = new Map<string, DocumentFragment>();

function remember(key: string, fragment: DocumentFragment): void {
  cache.set(key, fragment);
  if (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value!);
}

// The key part of the options a rendered block depends on.
export function options_key(options: EnhanceOptions): string {
  const citations: Citations | undefined = options.citations;
  if (!citations || citations.count <= 0) return '';
  const labels: string[] = [];
  for (let i = 0; i < citations.count; i += 1) labels.push(`${citations.label(i)}/${citations.name?.(i) ?? ''}`);
  return labels.join('|');
}

// Plain text with line breaks: what a block shows when it cannot be rendered.
export function plain_fragment(text: string, doc: Document = document): DocumentFragment {
  const fragment = doc.createDocumentFragment();
  const p = doc.createElement('p');
  text.split('\n').forEach((line, i) => {
    if (i > 0) p.appendChild(doc.createElement('br'));
    p.appendChild(doc.createTextNode(line));
  });
  fragment.appendChild(p);
  return fragment;
}

// A note in the rendered text about how a part of it is shown.
export function notice(text: string, doc: Document = document): HTMLElement {
  const note = doc.createElement('p');
  note.className = 'md-notice';
  note.setAttribute('role', 'note');
  note.textContent = get(t)(text);
  return note;
}

function finish(key: string, fragment: DocumentFragment, options: EnhanceOptions): DocumentFragment {
  enhance(fragment, options);
  remember(key, fragment);
  return fragment.cloneNode(true) as DocumentFragment;
}

// The nodes of one block: a fresh copy each time. A promise only while a module it needs is loading.
export function render_block(block: Block, options: EnhanceOptions = {}): DocumentFragment | Promise<DocumentFragment> {
  // Blocks whose mathematics waits are kept apart from those typeset at once.
  const key = options.defer_math ? `${block.key}\u0000deferred` : block.key;
  const kept = cache.get(key);
  if (kept) {
    cache.delete(key);
    cache.set(key, kept);
    return kept.cloneNode(true) as DocumentFragment;
  }
  let fragment: DocumentFragment;
  try {
    if (block.token.type === TOO_DEEP) throw new RangeError('nested too deep');
    fragment = sanitize(token_html(block.token));
  } catch {
    const shown = plain_fragment(block.token.raw);
    shown.prepend(notice('嵌套过深，按原文显示'));
    return shown;
  }
  const loading = prepare(fragment);
  if (!loading) return finish(key, fragment, options);
  return loading.then(
    () => finish(key, fragment, options),
    // A module that cannot load leaves its parts as text (TeX source, plain code).
    () => finish(key, fragment, options),
  );
}

// The whole text rendered at once, for short texts and tests.
export async function render_markdown(text: string, options: EnhanceOptions = {}, delimiters: TexDelimiters = 'all'): Promise<DocumentFragment> {
  const doc = new MarkdownDocument(delimiters);
  const out = document.createDocumentFragment();
  const key = options_key(options);
  for (const segment of doc.update(text)) {
    for (const block of doc.blocks(segment, key)) out.appendChild(await render_block(block, options));
  }
  return out;
}
