// Reading a document's structure out of the editor's rendered content, for folding: a copy of the content
// with its sections wrapped and its units marked, and the structure sent to "fold_document". The editor's
// own content is never touched.
import type { FoldDocument, FoldSection, FoldUnit } from '../../../lib/records';
import { without_markup } from './tokens';

export interface Extraction {
  // The marked copy's inner HTML.
  html: string;
  document: FoldDocument;
  // Every unit of the kept sections, in order.
  units: FoldUnit[];
}

export const SECTION_ATTRIBUTE = 'data-fold-section';
export const UNIT_ATTRIBUTE = 'data-fold-unit';
const HEADING = /^H([1-6])$/;
const UNIT_ELEMENTS = 'p, li, figcaption';
// A paragraph in one of these is no unit of its own.
const NO_UNITS_INSIDE = 'table, pre, .mermaid-code-block';

function heading_level(node: Node): number | null {
  if (node.nodeType !== 1) return null;
  const match = HEADING.exec((node as Element).tagName);
  return match ? Number(match[1]) : null;
}

function sentence_splitter(): (text: string) => string[] {
  const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (typeof Segmenter !== 'function') return (text) => [text];
  const segmenter = new Segmenter(undefined, { granularity: 'sentence' });
  return (text) => Array.from(segmenter.segment(text), (part) => part.segment);
}

// A table as text: each row's trimmed cell texts joined by " | ", the rows by line feeds.
function table_text(table: HTMLTableElement): string {
  return Array.from(table.rows, (row) => Array.from(row.cells, (cell) => (cell.textContent ?? '').trim()).join(' | ')).join('\n');
}

export function extract(content: Element, file_name: string): Extraction {
  const copy = content.cloneNode(true) as Element;
  for (const name of ['contenteditable', 'role', 'aria-label']) copy.removeAttribute(name);
  for (const element of copy.querySelectorAll('[contenteditable]')) element.removeAttribute('contenteditable');

  // Sections: one before the first heading, then one from each heading on.
  const owner = copy.ownerDocument;
  const nodes = Array.from(copy.childNodes);
  copy.replaceChildren();
  const sections: FoldSection[] = [];
  const wrappers: Element[] = [];
  const start = (title: string, depth: number) => {
    const wrapper = owner.createElement('section');
    wrapper.setAttribute(SECTION_ATTRIBUTE, String(sections.length));
    sections.push({ id: sections.length, title, depth, units: [], tables: [] });
    wrappers.push(wrapper);
    copy.appendChild(wrapper);
  };
  start('', 1);
  for (const node of nodes) {
    const level = heading_level(node);
    if (level !== null) start(node.textContent ?? '', level);
    wrappers[wrappers.length - 1]!.appendChild(node);
  }

  const split = sentence_splitter();
  let next_unit = 0;
  sections.forEach((section, index) => {
    const wrapper = wrappers[index]!;
    if (!wrapper.hasChildNodes()) {
      wrapper.remove();
      return;
    }
    for (const table of wrapper.querySelectorAll('table')) section.tables.push(table_text(table as HTMLTableElement));
    for (const element of wrapper.querySelectorAll(UNIT_ELEMENTS)) {
      if (element.parentElement?.closest(NO_UNITS_INSIDE) || element.matches(NO_UNITS_INSIDE)) continue;
      if (element.querySelector('p, li, img')) continue;
      const text = without_markup((element.textContent ?? '').trim());
      if (text === '') continue;
      const sentences = split(text)
        .map((sentence) => sentence.trim())
        .filter((sentence) => sentence !== '');
      const id = next_unit;
      next_unit += 1;
      element.setAttribute(UNIT_ATTRIBUTE, String(id));
      const kind = element.closest('li') ? 'list item' : element.tagName === 'FIGCAPTION' ? 'caption' : 'paragraph';
      section.units.push({ id, kind, sentences });
    }
  });

  const kept = sections.filter((s) => s.units.length > 0 || s.tables.length > 0 || s.title !== '');
  const h1 = (copy.querySelector('h1')?.textContent ?? '').trim();
  const title = h1 || file_name || kept[0]?.title || 'Document';
  return { html: copy.innerHTML, document: { title, sections: kept }, units: kept.flatMap((s) => s.units) };
}

// Whether a document has anything to fold: a unit or a table in a kept section.
export function has_body(document: FoldDocument): boolean {
  return document.sections.some((s) => s.units.length > 0 || s.tables.length > 0);
}

// The last segment of a path, after its last slash or backslash.
export function file_name_of(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}
