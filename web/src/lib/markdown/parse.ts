// Markdown to HTML text with marked (GitHub-flavoured), before sanitising. Mathematics becomes a marked
// element holding the TeX source as text and code blocks carry their language in an attribute, so that
// both are typeset after the sanitiser has run. Bare addresses are left as text: they are linked after
// sanitising too, by linkify, which knows where an address ends in Chinese text.
import { Marked, type Token, type Tokens, type TokenizerAndRendererExtension, type TokensList } from 'marked';

export const MATH_ATTRIBUTE = 'data-nuv-math';
export const LANGUAGE_ATTRIBUTE = 'data-nuv-lang';

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escape_html(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]!);
}

function math_html(tex: string, display: boolean): string {
  const tag = display ? 'div' : 'span';
  return `<${tag} ${MATH_ATTRIBUTE}="${display ? 'display' : 'inline'}">${escape_html(tex)}</${tag}>`;
}

// $$…$$ and \[…\] on lines of their own.
const math_block: TokenizerAndRendererExtension = {
  name: 'math_block',
  level: 'block',
  start(src) {
    const match = /(?:^|\n) {0,3}(?:\$\$|\\\[)/.exec(src);
    return match ? match.index + (match[0].startsWith('\n') ? 1 : 0) : undefined;
  },
  tokenizer(src) {
    const match = /^ {0,3}(?:\$\$([\s\S]+?)\$\$|\\\[([\s\S]+?)\\\])[ \t]*(?:\n|$)/.exec(src);
    if (!match) return undefined;
    const tex = (match[1] ?? match[2] ?? '').trim();
    if (!tex) return undefined;
    return { type: 'math_block', raw: match[0], text: tex };
  },
  renderer(token) {
    return `${math_html(String(token['text']), true)}\n`;
  },
};

// $…$ (no space inside its ends, not followed by a digit, so "$5 and $10" stays text), $$…$$ and \[…\]
// within a line, and \(…\).
const math_inline: TokenizerAndRendererExtension = {
  name: 'math_inline',
  level: 'inline',
  start(src) {
    const match = /\$|\\[([]/.exec(src);
    return match ? match.index : undefined;
  },
  tokenizer(src) {
    let match = /^\$\$(?!\$)([^\n]+?)\$\$/.exec(src);
    if (match) return { type: 'math_inline', raw: match[0], text: match[1]!.trim(), display: true };
    match = /^\$(?![\s$])((?:\\.|[^\\\n$])+?)(?<![\s\\])\$(?!\d)/.exec(src);
    if (match) return { type: 'math_inline', raw: match[0], text: match[1]!, display: false };
    match = /^\\\(([^\n]+?)\\\)/.exec(src);
    if (match) return { type: 'math_inline', raw: match[0], text: match[1]!.trim(), display: false };
    match = /^\\\[([^\n]+?)\\\]/.exec(src);
    if (match) return { type: 'math_inline', raw: match[0], text: match[1]!.trim(), display: true };
    return undefined;
  },
  renderer(token) {
    return math_html(String(token['text']), token['display'] === true);
  },
};

const markdown = new Marked({
  gfm: true,
  breaks: false,
  extensions: [math_block, math_inline],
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

export type Links = TokensList['links'];

// The reference definitions of a whole text ("[label]: address"), so that each piece lexed alone still
// resolves references defined in another piece.
export function collect_definitions(text: string): Links {
  const lines = text.match(/^ {0,3}\[[^\]\n]+\]:[ \t]*\S.*$/gm);
  if (!lines) return {};
  return markdown.lexer(lines.join('\n\n')).links;
}

// The top-level tokens of one piece.
export function lex(text: string, links: Links = {}): Token[] {
  const lexer = new markdown.Lexer(markdown.defaults);
  Object.assign(lexer.tokens.links, links);
  return [...lexer.lex(text)];
}

// The HTML text of one top-level token.
export function token_html(token: Token): string {
  const list = [token] as unknown as TokensList;
  list.links = {};
  return markdown.parser(list);
}
