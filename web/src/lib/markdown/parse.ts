// Markdown to HTML text with marked (GitHub-flavoured), before sanitising. Mathematics becomes a marked
// element holding the TeX source as text and code blocks carry their language in an attribute, so that
// both are typeset after the sanitiser has run. Bare addresses are left as text: they are linked after
// sanitising too, by linkify, which knows where an address ends in Chinese text.
//
// A document's text is read with CommonMark's escapes (only $…$ and $$…$$ are mathematics); an answer's
// also takes \(…\) and \[…\], as models write them.
import { Marked, type Token, type Tokens, type TokenizerAndRendererExtension, type TokensList } from 'marked';
import { tex_block, tex_block_start, tex_inline, tex_inline_start, type TexDelimiters } from './tex';

export type { TexDelimiters } from './tex';

export const MATH_ATTRIBUTE = 'data-nuv-math';
export const LANGUAGE_ATTRIBUTE = 'data-nuv-lang';
// On a footnote's text: its label. A mark "[^label]" links to "#fn-label".
export const FOOTNOTE_ATTRIBUTE = 'data-nuv-footnote';
export const FOOTNOTE_PREFIX = 'fn-';

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escape_html(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]!);
}

function math_html(tex: string, display: boolean): string {
  const tag = display ? 'div' : 'span';
  return `<${tag} ${MATH_ATTRIBUTE}="${display ? 'display' : 'inline'}">${escape_html(tex)}</${tag}>`;
}

function math_extensions(delimiters: TexDelimiters): TokenizerAndRendererExtension[] {
  return [
    {
      name: 'math_block',
      level: 'block',
      start: (src) => tex_block_start(src, delimiters),
      tokenizer(src) {
        const found = tex_block(src, delimiters);
        return found ? { type: 'math_block', raw: found.raw, text: found.tex } : undefined;
      },
      renderer: (token) => `${math_html(String(token['text']), true)}\n`,
    },
    {
      name: 'math_inline',
      level: 'inline',
      start: (src) => tex_inline_start(src, delimiters),
      tokenizer(src) {
        const found = tex_inline(src, delimiters);
        return found ? { type: 'math_inline', raw: found.raw, text: found.tex, display: found.display } : undefined;
      },
      renderer: (token) => math_html(String(token['text']), token['display'] === true),
    },
  ];
}

// Footnotes: "[^label]" in the text, and "[^label]: text" (with indented paragraphs after it) as the note,
// shown where it is written with its label.
const footnote_definition: TokenizerAndRendererExtension = {
  name: 'footnote_definition',
  level: 'block',
  start(src) {
    const match = /(?:^|\n) {0,3}\[\^[^\]\s]+\]:/.exec(src);
    return match ? match.index + (match[0].startsWith('\n') ? 1 : 0) : undefined;
  },
  tokenizer(src) {
    const match = /^ {0,3}\[\^([^\]\s]+)\]:[ \t]*((?:[^\n]*(?:\n|$))(?:(?:[ \t]*\n)*(?: {4}|\t)[^\n]*(?:\n|$)|(?![ \t]*\n)(?! {0,3}(?:[-+*>#]|\d{1,9}[.)]|`{3,}|~{3,}|\[\^[^\]\s]+\]:))[^\n]+(?:\n|$))*)/.exec(src);
    if (!match) return undefined;
    const body = match[2]!.replace(/^(?: {4}|\t)/gm, '').replace(/\n+$/, '\n');
    return { type: 'footnote_definition', raw: match[0], label: match[1]!, tokens: this.lexer.blockTokens(body, []) };
  },
  renderer(token) {
    const label = escape_html(String(token['label']));
    const tokens = (token['tokens'] ?? []) as Token[];
    const [first, ...rest] = tokens;
    const lead = first?.type === 'paragraph' ? this.parser.parseInline((first as Tokens.Paragraph).tokens) : '';
    const after = this.parser.parse(first?.type === 'paragraph' ? rest : tokens);
    return `<div ${FOOTNOTE_ATTRIBUTE}="${label}"><p><sup>${label}</sup> ${lead}</p>${after}</div>\n`;
  },
};

const footnote_reference: TokenizerAndRendererExtension = {
  name: 'footnote_reference',
  level: 'inline',
  start(src) {
    const at = src.indexOf('[^');
    return at < 0 ? undefined : at;
  },
  tokenizer(src) {
    const match = /^\[\^([^\]\s]+)\]/.exec(src);
    return match ? { type: 'footnote_reference', raw: match[0], label: match[1]! } : undefined;
  },
  renderer(token) {
    const label = escape_html(String(token['label']));
    return `<sup><a href="#${FOOTNOTE_PREFIX}${encodeURIComponent(String(token['label']))}">${label}</a></sup>`;
  },
};

function reader(delimiters: TexDelimiters): Marked {
  return new Marked({
    gfm: true,
    breaks: false,
    extensions: [...math_extensions(delimiters), footnote_definition, footnote_reference],
    tokenizer: {
      // No bare-address autolinks here (linkify does them after sanitising); <https://…> autolinks stay.
      url() {
        return undefined;
      },
    },
    renderer: {
      code({ text, lang }: Tokens.Code) {
        const language = (lang ?? '').trim().split(/\s+/)[0] ?? '';
        const attribute = language ? ` ${LANGUAGE_ATTRIBUTE}="${escape_html(language)}"` : '';
        return `<pre><code${attribute}>${escape_html(text.replace(/\n$/, ''))}</code></pre>\n`;
      },
    },
  });
}

const readers: Record<TexDelimiters, Marked> = { dollars: reader('dollars'), all: reader('all') };

export type Links = TokensList['links'];

// The top-level tokens of one piece, and the link definitions it holds itself.
export function lex(text: string, links: Links = {}, delimiters: TexDelimiters = 'all'): Token[] {
  return lex_with_links(text, links, delimiters).tokens;
}

export function lex_with_links(text: string, links: Links = {}, delimiters: TexDelimiters = 'all'): { tokens: Token[]; links: Links } {
  const marked = readers[delimiters];
  const lexer = new marked.Lexer(marked.defaults);
  Object.assign(lexer.tokens.links, links);
  const tokens = [...lexer.lex(text)];
  return { tokens, links: lexer.tokens.links };
}

// The HTML text of one top-level token.
export function token_html(token: Token): string {
  // HTML blocks with the Markdown they wrap, as one text.
  if (token.type === 'html_group') return ((token as unknown as { tokens: Token[] }).tokens ?? []).map(token_html).join('');
  const list = [token] as unknown as TokensList;
  list.links = {};
  return readers.all.parser(list);
}

// The TeX of every formula a document's text holds, in order (what a writer of the text must keep as written).
export function math_spans(text: string): string[] {
  const spans: string[] = [];
  const marked = readers.dollars;
  marked.walkTokens(marked.lexer(text), (token) => {
    if (token.type === 'math_block' || token.type === 'math_inline') spans.push(String((token as { text?: string }).text ?? ''));
  });
  return spans;
}
