// The rich editor's node and mark set, shared by the editor itself and by the Markdown bridge, so the
// editor holds exactly what the Markdown text says.
import { Node, type AnyExtension, type JSONContent, type MarkdownParseHelpers, type MarkdownToken } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import StarterKit from '@tiptap/starter-kit';
import { get } from 'svelte/store';
import { t } from '../../../lib/i18n';
import Link from '@tiptap/extension-link';
import Paragraph from '@tiptap/extension-paragraph';
import { OrderedList, TaskItem, TaskList } from '@tiptap/extension-list';
import { Table, TableCell, TableHeader, TableRow } from '@tiptap/extension-table';
import Image from '@tiptap/extension-image';
import CodeBlock from '@tiptap/extension-code-block';
import CodeBlockLowlight from '@tiptap/extension-code-block-lowlight';
import { tex_block, tex_block_start, tex_inline, tex_inline_start } from '../../../lib/markdown/tex';

// Raw HTML of the text, kept byte for byte and shown as its source: the editor never interprets it.
function raw_html(name: string, tag: 'pre' | 'code', inline: boolean) {
  const marker = `data-${inline ? 'html-inline' : 'html-block'}`;
  return Node.create({
    name,
    group: inline ? 'inline' : 'block',
    inline,
    atom: true,
    selectable: true,
    addAttributes() {
      return { html: { default: '' }, ...(inline ? LINK_ATTRIBUTES : {}) };
    },
    parseHTML() {
      return [{ tag: `${tag}[${marker}]`, getAttrs: (element) => ({ html: (element as HTMLElement).textContent ?? '' }) }];
    },
    renderHTML({ node }) {
      return [tag, { [marker]: '', class: 'raw-html' }, String(node.attrs['html'] ?? '')];
    },
    renderMarkdown: (node: JSONContent) => (inline ? linked(node, String(node.attrs?.['html'] ?? '')) : String(node.attrs?.['html'] ?? '')),
  });
}

// --- link destinations --------------------------------------------------------------------------------------
// A destination as Markdown writes it: in angle brackets where it holds a space, a control character or
// unbalanced parentheses, or is empty, else as it stands.
export function destination(href: string): string {
  let depth = 0;
  let balanced = true;
  for (const c of href) {
    if (c === '(') depth += 1;
    else if (c === ')' && --depth < 0) balanced = false;
  }
  // A backslash before punctuation would read as an escape.
  const escaped = href.replace(/\\(?=[!-/:-@[-`{-~])/g, '\\\\');
  if (href === '' || depth !== 0 || !balanced || /[\s\u0000-\u001f]/.test(href) || href.startsWith('<')) {
    return `<${escaped.replace(/[<>]/g, (c) => `\\${c}`)}>`;
  }
  return escaped;
}

function title_part(title: unknown): string {
  return title ? ` "${String(title).replace(/["\\]/g, (c) => `\\${c}`)}"` : '';
}

// The link of an inline node the editor holds as a whole (an image, raw HTML, an entity, a formula, a
// footnote mark): a link's text that holds it keeps it in these attributes, and it is written inside that
// link.
export const LINK_ATTRIBUTES = { href: { default: null }, link_title: { default: null } };

export function linked(node: JSONContent, markdown: string): string {
  const href = node.attrs?.['href'];
  if (href === null || href === undefined) return markdown;
  return `[${markdown}](${destination(String(href))}${title_part(node.attrs?.['link_title'])})`;
}

// --- text the editor keeps as written -----------------------------------------------------------------------
// An entity (&copy;), a formula ($a_1$) and a footnote mark ([^1]) stand in the text as they were written:
// the editor shows them and writes them back byte for byte.
// (&amp;, &lt; and &gt; are read as their characters, which the writer writes so again.)
const ENTITY = /^&(?:#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|(?!(?:amp|lt|gt);)[A-Za-z][A-Za-z0-9]{1,31});/;
const FOOTNOTE = /^\[\^[^\]\s]+\]/;

let decoder: HTMLTextAreaElement | null = null;
function decode_entity(raw: string): string {
  if (typeof document === 'undefined') return raw;
  decoder ??= document.createElement('textarea');
  decoder.innerHTML = raw;
  return decoder.value;
}

function kept_inline(name: string, token: string, find: (src: string) => string | null, start: (src: string) => number | undefined, shown: (raw: string) => string) {
  return Node.create({
    name,
    group: 'inline',
    inline: true,
    atom: true,
    selectable: true,
    addAttributes() {
      return { raw: { default: '' }, ...LINK_ATTRIBUTES };
    },
    parseHTML() {
      return [{ tag: `span[data-kept="${name}"]`, getAttrs: (element: HTMLElement) => ({ raw: element.dataset['raw'] ?? '' }) }];
    },
    renderHTML({ node }: { node: PmNode }) {
      const raw = String(node.attrs['raw'] ?? '');
      return ['span', { 'data-kept': name, 'data-raw': raw, class: `kept-${name}` }, shown(raw)];
    },
    markdownTokenName: token,
    parseMarkdown: (item: { raw?: string }) => ({ type: name, attrs: { raw: String(item.raw ?? '') } }),
    renderMarkdown: (node: JSONContent) => linked(node, String(node.attrs?.['raw'] ?? '')),
    markdownTokenizer: {
      name: token,
      level: 'inline',
      start: (src: string) => start(src) ?? -1,
      tokenize: (src: string) => {
        const raw = find(src);
        return raw ? { type: token, raw } : undefined;
      },
    },
  } as never);
}

export const Entity = kept_inline('entity', 'kept_entity', (src) => ENTITY.exec(src)?.[0] ?? null, (src) => {
  const at = src.indexOf('&');
  return at < 0 ? undefined : at;
}, decode_entity);

export const FootnoteMark = kept_inline('footnoteMark', 'kept_footnote', (src) => FOOTNOTE.exec(src)?.[0] ?? null, (src) => {
  const at = src.indexOf('[^');
  return at < 0 ? undefined : at;
}, (raw) => raw);

// A code span with spaces at an end of its text, or backticks in it: its writer would move the spaces out
// of the code or close it early.
function odd_code_span(src: string): string | null {
  const match = /^(`+)(?!`)([\s\S]*?[^`])\1(?!`)/.exec(src);
  if (!match) return null;
  const code = match[2]!;
  return /^\s|\s$/.test(code) || code.includes('`') ? match[0] : null;
}

function code_span_text(raw: string): string {
  const fence = /^`+/.exec(raw)![0].length;
  const code = raw.slice(fence, raw.length - fence).replace(/\n/g, ' ');
  return /^ .*[^ ].* $/.test(code) ? code.slice(1, -1) : code;
}

export const CodeSpan = kept_inline('codeSpan', 'kept_code_span', odd_code_span, (src) => {
  const at = src.indexOf('`');
  return at < 0 ? undefined : at;
}, code_span_text);

export const MathInline = kept_inline('mathInline', 'kept_math_inline', (src) => tex_inline(src, 'dollars')?.raw ?? null, (src) => tex_inline_start(src, 'dollars'), (raw) => raw);

// $$…$$ on lines of their own: kept as written, shown as its source.
export const MathBlock = Node.create({
  name: 'mathBlock',
  group: 'block',
  atom: true,
  selectable: true,
  addAttributes() {
    return { raw: { default: '' } };
  },
  parseHTML() {
    return [{ tag: 'pre[data-math-block]', getAttrs: (element: HTMLElement) => ({ raw: element.textContent ?? '' }) }];
  },
  renderHTML({ node }: { node: PmNode }) {
    return ['pre', { 'data-math-block': '', class: 'kept-math' }, String(node.attrs['raw'] ?? '')];
  },
  markdownTokenName: 'kept_math_block',
  parseMarkdown: (item: { raw?: string }) => ({ type: 'mathBlock', attrs: { raw: String(item.raw ?? '').replace(/\n+$/, '') } }),
  renderMarkdown: (node: JSONContent) => String(node.attrs?.['raw'] ?? ''),
  markdownTokenizer: {
    name: 'kept_math_block',
    level: 'block',
    start: (src: string) => tex_block_start(src, 'dollars') ?? -1,
    tokenize: (src: string) => {
      const found = tex_block(src, 'dollars');
      return found ? { type: 'kept_math_block', raw: found.raw } : undefined;
    },
  },
} as never);

export const HtmlBlock = raw_html('htmlBlock', 'pre', false);
export const HtmlInline = raw_html('htmlInline', 'code', true);

// A link whose text is its own address was a bare address (or an autolink) in the text: it is written back
// bare, which reads as the same link, unless the address holds a character that the text writer escapes.
// Whether the writer may give a link whose text is its address as the bare address (and whether it did):
// the Markdown bridge turns it off where the bare address would run into the text after it.
export const link_form = { bare: true, used: false };

// How a link stood in the text: an autolink ("<https://…>"), a bare address, or in full ("[text](…)");
// null for a link made in the editor. It is written back in the same form where that reads as the same link.
type LinkForm = 'angle' | 'bare' | 'full' | null;

const BareLink = Link.extend({
  addAttributes() {
    return { ...this.parent?.(), form: { default: null, rendered: false } };
  },
  parseMarkdown: (token: MarkdownToken, helpers: MarkdownParseHelpers) => {
    const raw = String(token.raw ?? '');
    const form: LinkForm = raw.startsWith('<') ? 'angle' : raw.startsWith('[') ? 'full' : 'bare';
    return helpers.applyMark('link', helpers.parseInline(token.tokens ?? []), { href: token['href'], title: token['title'] || null, form });
  },
  renderMarkdown: (
    node: JSONContent,
    h: { renderChildren: (node: JSONContent) => string },
    context?: { meta?: { markText?: string } },
  ) => {
    const href = String(node.attrs?.['href'] ?? '');
    const title = String(node.attrs?.['title'] ?? '');
    const form = (node.attrs?.['form'] ?? null) as LinkForm;
    const text = h.renderChildren(node);
    const shown = context?.meta?.markText;
    const own_address =
      !title && shown !== undefined && (shown === href || `mailto:${shown}` === href) && !/[\\`*_[\]<>#~|!]/.test(shown);
    if (form === 'angle' && own_address && /^[a-z][a-z0-9+.-]{1,31}:[^\s<>]*$|^[^\s<>@]+@[^\s<>@]+$/i.test(shown)) return `<${text}>`;
    const bare = link_form.bare && form !== 'full' && own_address && /^(https?:\/\/|mailto:)/i.test(href);
    if (bare) {
      link_form.used = true;
      return text;
    }
    return `[${text}](${destination(href)}${title_part(title)})`;
  },
});

// The table is written without the blank lines its writer puts around it: the blocks around it are already
// kept apart by one.
//
// Its reader looks only at the lines a table can take (up to the next blank line), where the table
// extension's own splits all the text that follows at every block: a long document read in seconds, not
// in its square.
const render_table = Table.config.renderMarkdown as unknown as (node: JSONContent, h: unknown) => string;
type Tokenizer = { tokenize: (src: string, tokens: unknown[], helper: unknown) => unknown };
const table_tokenizer = Table.config.markdownTokenizer as unknown as Tokenizer;

// Where a table may start in `src`: at 0 when its first line has a "|" and its second is a delimiter row.
export function table_start(src: string): number {
  const first = src.indexOf('\n');
  if (first < 0) return -1;
  const end = src.indexOf('\n', first + 1);
  const delimiter = src.slice(first + 1, end < 0 ? undefined : end);
  if (!/^[ \t|:]*-[ \t|:-]*$/.test(delimiter) || !delimiter.includes('|')) return -1;
  return src.slice(0, first).includes('|') ? 0 : -1;
}

const TightTable = Table.extend({
  renderMarkdown: (node: JSONContent, h: unknown) => render_table(node, h).replace(/^\n+|\n+$/g, ''),
  markdownTokenizer: {
    ...(Table.config.markdownTokenizer as object),
    start: table_start,
    tokenize: (src: string, tokens: unknown[], helper: unknown) => {
      const blank = src.indexOf('\n\n');
      return table_tokenizer.tokenize(blank < 0 ? src : src.slice(0, blank + 2), tokens, helper);
    },
  } as never,
});

// A paragraph's line that would start another block when read again (a heading, quote, list item, fence,
// underline) gets its first mark escaped, so an edited paragraph reads back as the same paragraph.
export function escape_line_starts(text: string): string {
  return text
    .split('\n')
    .map((line) =>
      line
        .replace(/^( {0,3})(#{1,6})(?=[ \t]|$)/, '$1\\$2')
        .replace(/^( {0,3})>/, '$1\\>')
        .replace(/^( {0,3})([-+*=])(?=[ \t]|$|[-=]*[ \t]*$)/, '$1\\$2')
        .replace(/^( {0,3})(\d{1,9})([.)])(?=[ \t]|$)/, '$1$2\\$3')
        .replace(/^( {0,3})(`{3,}|~{3,})/, (_all, space: string, fence: string) => `${space}\\${fence}`),
    )
    .join('\n');
}

const render_paragraph = Paragraph.config.renderMarkdown as unknown as (node: JSONContent, h: unknown, context: unknown) => string;
const SafeParagraph = Paragraph.extend({
  renderMarkdown: (node: JSONContent, h: unknown, context: unknown) => escape_line_starts(render_paragraph(node, h, context)),
});

// How the editor shows an image: the host resolves its address (a file of the library through
// "load_image"); the node keeps the address as the text wrote it.
export type ImageLoader = (src: string) => Promise<string | null>;

// An image keeps the link around it (a badge that links to its page) and is written inside it.
const LinkedImage = Image.extend({
  addAttributes() {
    return { ...this.parent?.(), ...LINK_ATTRIBUTES };
  },
  renderMarkdown: (node: JSONContent) => {
    const alt = String(node.attrs?.['alt'] ?? '').replace(/[\\[\]]/g, (c) => `\\${c}`);
    return linked(node, `![${alt}](${destination(String(node.attrs?.['src'] ?? ''))}${title_part(node.attrs?.['title'])})`);
  },
});

function image_extension(load?: ImageLoader): AnyExtension {
  const base = LinkedImage.configure({ inline: true, allowBase64: false });
  if (!load) return base;
  return base.extend({
    addNodeView() {
      return ({ node }) => {
        const image = document.createElement('img');
        const show = (attrs: Record<string, unknown>) => {
          image.alt = String(attrs['alt'] ?? '');
          if (attrs['title']) image.title = String(attrs['title']);
          else image.removeAttribute('title');
          image.classList.add('editor-image-loading');
          const src = String(attrs['src'] ?? '');
          load(src).then(
            (shown) => {
              image.classList.remove('editor-image-loading');
              if (shown) image.src = shown;
              else image.classList.add('editor-image-missing');
            },
            () => {
              image.classList.remove('editor-image-loading');
              image.classList.add('editor-image-missing');
            },
          );
        };
        show(node.attrs);
        let current = node;
        return {
          dom: image,
          update: (next) => {
            if (next.type !== current.type) return false;
            if (JSON.stringify(next.attrs) !== JSON.stringify(current.attrs)) show(next.attrs);
            current = next;
            return true;
          },
        };
      };
    },
  });
}

// The editor's code blocks are highlighted by the interface's one highlighter; the Markdown bridge reads
// and writes them as plain code blocks (the same node).
type Lowlight = ReturnType<typeof import('lowlight').createLowlight>;

// The task list's reader splits all the text that follows into lines wherever it is tried, which is at
// every block: it is tried only where a task item begins, and only on the lines up to the first one that
// ends any list (not indented, not blank, no task item), where it stops anyway.
const task_tokenizer = TaskList.config.markdownTokenizer as unknown as Tokenizer;
const TASK_ITEM = /^(?:[ \t]*\n)*[ \t]*[-+*][ \t]+\[[ xX]\][ \t]+/;
const TASK_LIST_END = /\n(?=\S)(?![-+*][ \t]+\[[ xX]\][ \t]+)/;
export function task_list_source(src: string): string | null {
  if (!TASK_ITEM.test(src)) return null;
  const end = TASK_LIST_END.exec(src);
  return end ? src.slice(0, end.index + 1) : src;
}
const QuickTaskList = TaskList.extend({
  markdownTokenizer: {
    ...(TaskList.config.markdownTokenizer as object),
    tokenize: (src: string, tokens: unknown[], helper: unknown) => {
      const lines = task_list_source(src);
      return lines === null ? undefined : task_tokenizer.tokenize(lines, tokens, helper);
    },
  } as never,
});

// Numbered lists are read by the Markdown reader's own list rule, as every other list is: the extension's
// own reader gathers every numbered line by its indent alone, so a numbered list inside a bullet item that
// is itself inside a numbered item became a sibling of that bullet list. Their items are read as bullet
// items are (the extension's own reading gave a tight item's raw text to the node, marks and all).
const CommonOrderedList = OrderedList.extend({
  markdownTokenizer: {
    ...(OrderedList.config.markdownTokenizer as object),
    tokenize: () => undefined,
  } as never,
  parseMarkdown: (token: { type?: string; ordered?: boolean; start?: number | ''; items?: unknown[] }, helpers: { parseChildren: (tokens: unknown[]) => JSONContent[] }) => {
    if (token.type !== 'list' || !token.ordered) return [];
    const start = typeof token.start === 'number' ? token.start : 1;
    const content = helpers.parseChildren(token.items ?? []);
    return start !== 1 ? { type: 'orderedList', attrs: { start }, content } : { type: 'orderedList', content };
  },
} as never);

// A code block is read wherever its fence stands (indented by up to three spaces, or in a list item) and
// written with a fence longer than any run of backticks at the start of its lines.
function code_markdown<T extends { extend: (config: never) => T }>(base: T): T {
  return base.extend({
    parseMarkdown: (token: { text?: string; lang?: string }, helpers: { createNode: (...args: unknown[]) => JSONContent; createTextNode: (text: string) => JSONContent }) =>
      helpers.createNode('codeBlock', { language: token.lang || null }, token.text ? [helpers.createTextNode(token.text)] : []),
    renderMarkdown: (node: JSONContent, h: { renderChildren: (nodes: JSONContent[]) => string }) => {
      const code = node.content ? h.renderChildren(node.content) : '';
      const runs = code.match(/^ {0,3}`{3,}/gm) ?? [];
      const fence = '`'.repeat(Math.max(3, ...runs.map((run) => run.trim().length + 1)));
      return `${fence}${String(node.attrs?.['language'] ?? '')}\n${code}\n${fence}`;
    },
  } as never);
}

export function editor_extensions(load_image?: ImageLoader, lowlight?: Lowlight): AnyExtension[] {
  return [
    StarterKit.configure({ link: false, underline: false, paragraph: false, orderedList: false, codeBlock: false }),
    lowlight ? code_markdown(CodeBlockLowlight).configure({ lowlight, defaultLanguage: null }) : code_markdown(CodeBlock),
    SafeParagraph,
    CommonOrderedList,
    BareLink.configure({ openOnClick: false, autolink: true, linkOnPaste: true }),
    QuickTaskList,
    // A task's box is named by the task's own line (the extension's default is an English sentence).
    TaskItem.configure({ nested: true, a11y: { checkboxLabel: (node) => node.firstChild?.textContent || get(t)('任务列表') } }),
    TightTable.configure({ resizable: false }),
    TableRow,
    TableHeader,
    TableCell,
    image_extension(load_image),
    HtmlBlock,
    HtmlInline,
    Entity,
    FootnoteMark,
    CodeSpan,
    MathInline,
    MathBlock,
  ];
}
