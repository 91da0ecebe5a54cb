// The rich editor's node and mark set, shared by the editor itself and by the Markdown bridge, so the
// editor holds exactly what the Markdown text says.
import { Node, type AnyExtension, type JSONContent } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import { get } from 'svelte/store';
import { t } from '../../../lib/i18n';
import Link from '@tiptap/extension-link';
import Paragraph from '@tiptap/extension-paragraph';
import { OrderedList, TaskItem, TaskList } from '@tiptap/extension-list';
import { Table, TableCell, TableHeader, TableRow } from '@tiptap/extension-table';
import Image from '@tiptap/extension-image';
import CodeBlockLowlight from '@tiptap/extension-code-block-lowlight';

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
      return { html: { default: '' } };
    },
    parseHTML() {
      return [{ tag: `${tag}[${marker}]`, getAttrs: (element) => ({ html: (element as HTMLElement).textContent ?? '' }) }];
    },
    renderHTML({ node }) {
      return [tag, { [marker]: '', class: 'raw-html' }, String(node.attrs['html'] ?? '')];
    },
    renderMarkdown: (node: JSONContent) => String(node.attrs?.['html'] ?? ''),
  });
}

export const HtmlBlock = raw_html('htmlBlock', 'pre', false);
export const HtmlInline = raw_html('htmlInline', 'code', true);

// A link whose text is its own address was a bare address (or an autolink) in the text: it is written back
// bare, which reads as the same link, unless the address holds a character that the text writer escapes.
// Whether the writer may give a link whose text is its address as the bare address (and whether it did):
// the Markdown bridge turns it off where the bare address would run into the text after it.
export const link_form = { bare: true, used: false };

const BareLink = Link.extend({
  renderMarkdown: (
    node: JSONContent,
    h: { renderChildren: (node: JSONContent) => string },
    context?: { meta?: { markText?: string } },
  ) => {
    const href = String(node.attrs?.['href'] ?? '');
    const title = String(node.attrs?.['title'] ?? '');
    const text = h.renderChildren(node);
    const shown = context?.meta?.markText;
    const bare =
      link_form.bare &&
      !title &&
      shown !== undefined &&
      (shown === href || `mailto:${shown}` === href) &&
      /^(https?:\/\/|mailto:)/i.test(href) &&
      !/[\\`*_[\]<>#~|!]/.test(shown);
    if (bare) {
      link_form.used = true;
      return text;
    }
    return title ? `[${text}](${href} "${title.replace(/"/g, '\\"')}")` : `[${text}](${href})`;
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

function image_extension(load?: ImageLoader): AnyExtension {
  const base = Image.configure({ inline: true, allowBase64: false });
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
// is itself inside a numbered item became a sibling of that bullet list.
const CommonOrderedList = OrderedList.extend({
  markdownTokenizer: {
    ...(OrderedList.config.markdownTokenizer as object),
    tokenize: () => undefined,
  } as never,
});

export function editor_extensions(load_image?: ImageLoader, lowlight?: Lowlight): AnyExtension[] {
  return [
    StarterKit.configure({ link: false, underline: false, paragraph: false, orderedList: false, ...(lowlight ? { codeBlock: false } : {}) }),
    ...(lowlight ? [CodeBlockLowlight.configure({ lowlight, defaultLanguage: null })] : []),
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
  ];
}
