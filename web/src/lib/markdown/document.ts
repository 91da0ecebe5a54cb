// A Markdown text as blocks (its top-level tokens), each rendered once: lexed a piece at a time, so a long
// document never blocks the page, and re-lexed only from its last piece when the text grows (a streamed
// answer). Rendered blocks are kept by their text, so an answer shown again, or a block unchanged by an
// edit, costs a copy of its nodes.
import type { Token } from 'marked';
import { enhance, prepare, type Citations, type EnhanceOptions } from './enhance';
import { collect_definitions, lex, token_html, type Links } from './parse';
import { sanitize } from './sanitize';
import { split_segments, type Segment } from './segments';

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

export class MarkdownDocument {
  private text = '';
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
    const links = text.includes(']:') ? collect_definitions(text) : {};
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

  // Whether a piece's tokens are at hand (its blocks cost no lexing).
  lexed(segment: Segment): boolean {
    return this.tokens.has(segment.text);
  }

  // The blocks of one piece (lexed on first request).
  blocks(segment: Segment, options_key = ''): Block[] {
    let tokens = this.tokens.get(segment.text);
    if (!tokens) {
      tokens = lex(segment.text, this.links);
      this.tokens.set(segment.text, tokens);
    }
    const blocks: Block[] = [];
    let line = segment.line;
    for (const token of tokens) {
      const breaks = count_lines(token.raw);
      if (token.type !== 'space' && token.type !== 'def') {
        const trailing = token.raw.endsWith('\n') ? 1 : 0;
        blocks.push({ key: `${options_key}\u0000${this.links_id}\u0000${token.raw}`, token, line, lines: Math.max(1, breaks - trailing + 1) });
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

function finish(key: string, fragment: DocumentFragment, options: EnhanceOptions): DocumentFragment {
  enhance(fragment, options);
  remember(key, fragment);
  return fragment.cloneNode(true) as DocumentFragment;
}

// The nodes of one block: a fresh copy each time. A promise only while a module it needs is loading.
export function render_block(block: Block, options: EnhanceOptions = {}): DocumentFragment | Promise<DocumentFragment> {
  const kept = cache.get(block.key);
  if (kept) {
    cache.delete(block.key);
    cache.set(block.key, kept);
    return kept.cloneNode(true) as DocumentFragment;
  }
  let fragment: DocumentFragment;
  try {
    fragment = sanitize(token_html(block.token));
  } catch {
    return plain_fragment(block.token.raw);
  }
  const loading = prepare(fragment);
  if (!loading) return finish(block.key, fragment, options);
  return loading.then(
    () => finish(block.key, fragment, options),
    // A module that cannot load leaves its parts as text (TeX source, plain code).
    () => finish(block.key, fragment, options),
  );
}

// The whole text rendered at once, for short texts and tests.
export async function render_markdown(text: string, options: EnhanceOptions = {}): Promise<DocumentFragment> {
  const doc = new MarkdownDocument();
  const out = document.createDocumentFragment();
  const key = options_key(options);
  for (const segment of doc.update(text)) {
    for (const block of doc.blocks(segment, key)) out.appendChild(await render_block(block, options));
  }
  return out;
}
