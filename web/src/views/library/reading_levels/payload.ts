// The reader's document: the marked copy of an extraction and the service's fold of it, turned into the
// payload of the reading-level reader. The document's own text travels as tokens, and the folded wording
// (key phrases, takeaways, topics) is mapped onto those tokens.
import type { FoldedUnit, FoldResult } from '../../../lib/records';
import { SECTION_ATTRIBUTE, UNIT_ATTRIBUTE, type Extraction } from './extract';
import { align, is_cjk, pieces, tokenize, topic_match, type Atoms, type Token, without_markup } from './tokens';

export interface UnitLad {
  role: string;
  ev: number[];
  brief: Token[];
  tn: number;
  topic: Token[];
  model: 'local' | 'model';
  glue: string;
}

export interface UnitRecord {
  id: string;
  role: 'item' | 'caption' | 'p';
  list?: string;
  toks: Token[];
  sents: [number, number][];
  lad: UnitLad;
}

export interface Chunk {
  id: string;
  title: string;
  html: string;
  num: string;
  level: number;
  units: string[];
  lad: { take: Token[]; topic: number[] };
}

// One list item around a block: its list, that list's numbering, the item's position in it (from 0) and,
// for a task, whether it is done.
export interface ListPlace {
  list: string;
  ordered: boolean;
  start: number;
  item: number;
  checked?: boolean;
}

// "nest" holds the list items a block lies in, outermost first; absent outside lists.
export type Block =
  | { k: 'h'; chunk: string }
  | { k: 'u'; chunk: string; u: string; list?: string; ordered?: boolean; start?: number; nest?: ListPlace[] }
  | { k: 'fig' | 'raw'; chunk: string; id: string; html: string; kind: 'table' | 'figure'; cap?: string; nest?: ListPlace[] }
  | { k: 'raw'; chunk: string; id: string; html: string; nest?: ListPlace[] };

export interface ReaderPayload {
  meta: {
    id: string;
    title: string;
    authors: string[];
    lang: 'zh' | 'en';
    langs: string[];
    cjk: boolean;
    source: { kind: 'markdown' };
    label: string;
  };
  units: Record<string, UnitRecord>;
  atoms: Atoms;
  chunks: Chunk[];
  blocks: Block[];
  bib: string;
  edges: never[];
  alias: Record<string, never>;
  app: false;
}

// The text of a failure while building: a fold that lacks a unit that was sent.
export const TEXT_INCOMPLETE_FOLD = '折叠结果缺少段落 {value0}';

const FIGURE_LIKE = 'figure, table, pre, img, .mermaid-code-block';
const ATOM_TAGS = new Set(['A', 'CODE', 'MATH', 'SVG']);

function is_atom(element: Element): boolean {
  return ATOM_TAGS.has(element.tagName.toUpperCase()) || element.classList.contains('katex');
}

function formatting(element: Element, current: string): string {
  const tag = element.tagName.toUpperCase();
  const added = tag === 'STRONG' || tag === 'B' ? 'ltx_font_bold' : tag === 'EM' || tag === 'I' ? 'ltx_font_italic' : tag === 'S' || tag === 'DEL' ? 'strike' : '';
  if (added === '') return current;
  return current === '' ? added : `${current} ${added}`;
}

// The source tokens of a unit's element, with the span of each in the element's text content.
function source_tokens(element: Element, atoms: Atoms): { toks: Token[]; spans: [number, number][] } {
  const toks: Token[] = [];
  const spans: [number, number][] = [];
  let position = 0;
  const walk = (node: Node, format: string) => {
    if (node.nodeType === 3) {
      for (const piece of pieces(node.nodeValue ?? '')) {
        if (piece.space) {
          const last = toks[toks.length - 1];
          if (last) last.s = 1;
        } else {
          toks.push(format === '' ? { t: piece.text } : { t: piece.text, f: format });
          spans.push([position, position + piece.text.length]);
        }
        position += piece.text.length;
      }
      return;
    }
    if (node.nodeType !== 1) return;
    const child = node as Element;
    if (is_atom(child)) {
      const key = `a${Object.keys(atoms).length}`;
      const text = child.textContent ?? '';
      const tag = child.tagName.toUpperCase();
      atoms[key] = { kind: tag === 'MATH' || child.classList.contains('katex') ? 'math' : 'inline', html: child.outerHTML, text, alt: text };
      toks.push({ a: key });
      spans.push([position, position + text.length]);
      position += text.length;
      return;
    }
    if (child.tagName.toUpperCase() === 'BR') {
      // A line break reads as a space between its neighbours. It adds nothing to the text content, in which
      // the sentences are found, so it takes no place in the spans either.
      const last = toks[toks.length - 1];
      if (last) last.s = 1;
      return;
    }
    const inner = formatting(child, format);
    for (const grandchild of Array.from(child.childNodes)) walk(grandchild, inner);
  };
  for (const child of Array.from(element.childNodes)) walk(child, '');
  return { toks, spans };
}

// Each sentence's pair of token positions [first, after last], the sentences found in order.
function sentence_pairs(text: string, sentences: readonly string[], spans: readonly [number, number][]): [number, number][] {
  const pairs: [number, number][] = [];
  let from = 0;
  for (const sentence of sentences) {
    const found = text.indexOf(sentence, from);
    const begin = found < 0 ? from : found;
    const end = found < 0 ? from : found + sentence.length;
    if (found >= 0) from = end;
    let first = spans.findIndex(([, e]) => e > begin);
    if (first < 0) first = spans.length;
    let after = spans.findIndex(([s]) => s >= end);
    if (after < 0) after = spans.length;
    pairs.push([first, Math.max(first, after)]);
  }
  return pairs;
}

function role_of(kind: string): UnitRecord['role'] {
  return kind === 'list item' ? 'item' : kind === 'caption' ? 'caption' : 'p';
}

// A list's start attribute as the browser reads it (an integer), 1 when absent or unreadable.
function list_start(list: Element): number {
  const start = Number.parseInt((list.getAttribute('start') ?? '').trim(), 10);
  return Number.isFinite(start) ? start : 1;
}

// The lists of one section: each ul and ol with its position among them in document order, and the
// positions of the items of each list, counted once per list.
class SectionLists {
  private readonly index = new Map<Element, number>();
  private readonly items = new Map<Element, number>();
  private readonly counted = new Set<Element>();

  constructor(
    private readonly wrapper: Element,
    private readonly section: number,
  ) {
    Array.from(wrapper.querySelectorAll('ul, ol')).forEach((list, at) => this.index.set(list, at));
  }

  key(list: Element): string {
    return `list-${this.section}-${this.index.get(list)}`;
  }

  // The nearest list around `element` inside the section.
  enclosing(element: Element): Element | null {
    const list = element.parentElement?.closest('ul, ol') ?? null;
    return list && this.index.has(list) ? list : null;
  }

  // The list items `element` lies in (itself included when it is one), outermost first.
  nest(element: Element): ListPlace[] {
    const out: ListPlace[] = [];
    for (let item = element.closest('li'); item && this.wrapper.contains(item); item = item.parentElement?.closest('li') ?? null) {
      const list = item.parentElement;
      if (!list || !this.index.has(list)) continue;
      const ordered = list.tagName.toUpperCase() === 'OL';
      const place: ListPlace = { list: this.key(list), ordered, start: ordered ? list_start(list) : 1, item: this.position(list, item) };
      const checked = item.getAttribute('data-checked');
      if (checked !== null) place.checked = checked === '' || checked === 'true';
      out.unshift(place);
    }
    return out;
  }

  private position(list: Element, item: Element): number {
    if (!this.counted.has(list)) {
      this.counted.add(list);
      let at = 0;
      for (const child of Array.from(list.children)) if (child.tagName.toUpperCase() === 'LI') this.items.set(child, at++);
    }
    return this.items.get(item) ?? 0;
  }
}

function unit_lad(folded: FoldedUnit, toks: Token[], sents: [number, number][], atoms: Atoms): UnitLad {
  const brief = folded.suppressed ? [] : tokenize(without_markup(folded.key));
  const tn = folded.hide_takeaway ? 0 : tokenize(without_markup(folded.takeaway)).length;
  const evidence: number[] = [];
  for (const index of folded.evidence) {
    const pair = sents[index];
    if (pair) for (let at = pair[0]; at < pair[1]; at += 1) evidence.push(at);
  }
  align(brief, evidence, toks, atoms);
  const head = brief.slice(0, tn);
  const matched = topic_match(without_markup(folded.topic), head);
  let topic: Token[];
  if (matched.length > 0) topic = matched.map((at) => ({ ...head[at]!, k: at }));
  else {
    topic = tokenize(without_markup(folded.topic));
    align(
      topic,
      head.map((_, at) => at),
      head,
      atoms,
    );
    for (const token of topic) {
      if (token.m !== undefined) {
        token.k = token.m;
        delete token.m;
      }
    }
  }
  return {
    role: folded.role,
    ev: folded.suppressed ? [] : [...folded.evidence],
    brief,
    tn,
    topic: folded.suppressed ? [] : topic,
    model: folded.local ? 'local' : 'model',
    glue: folded.glue,
  };
}

function without_captions(element: Element): string {
  const copy = element.cloneNode(true) as Element;
  for (const caption of copy.querySelectorAll('figcaption')) caption.remove();
  return copy.outerHTML;
}

export function build_payload(extraction: Extraction, result: FoldResult, id: string): ReaderPayload {
  // An inert document: nothing of the copy runs or loads while it is read.
  const root = new DOMParser().parseFromString(`<body>${extraction.html}</body>`, 'text/html').body;
  const folded = new Map(result.units.map((unit) => [unit.id, unit]));
  const folded_sections = new Map(result.sections.map((section) => [section.id, section]));
  const title = extraction.document.title;
  const atoms: Atoms = {};
  const units: Record<string, UnitRecord> = {};
  const chunks: Chunk[] = [];
  const blocks: Block[] = [];

  for (const section of extraction.document.sections) {
    const key = `s${section.id}`;
    const wrapper = root.querySelector(`section[${SECTION_ATTRIBUTE}="${section.id}"]`) ?? root.ownerDocument.createElement('section');
    const folded_section = folded_sections.get(section.id);
    const take = tokenize(without_markup(folded_section?.takeaway ?? ''));
    const heading = wrapper.querySelector('h1, h2, h3, h4, h5, h6');
    const lists = new SectionLists(wrapper, section.id);
    const chunk_title = heading?.tagName.toUpperCase() === 'H1' && section.title === title ? '' : section.title;
    chunks.push({
      id: key,
      title: chunk_title,
      html: chunk_title === '' ? '' : heading ? heading.innerHTML : chunk_title,
      num: '',
      level: Math.max(2, section.depth + 1),
      units: section.units.map((unit) => `u${unit.id}`),
      lad: { take, topic: topic_match(folded_section?.topic ?? '', take) },
    });
    blocks.push({ k: 'h', chunk: key });

    for (const unit of section.units) {
      const element = wrapper.querySelector(`[${UNIT_ATTRIBUTE}="${unit.id}"]`);
      const unit_folded = folded.get(unit.id);
      if (!element || !unit_folded) throw new Error(TEXT_INCOMPLETE_FOLD.replace('{value0}', String(unit.id)));
      const { toks, spans } = source_tokens(element, atoms);
      const sents = sentence_pairs(element.textContent ?? '', unit.sentences, spans);
      const record: UnitRecord = { id: `u${unit.id}`, role: role_of(unit.kind), toks, sents, lad: unit_lad(unit_folded, toks, sents, atoms) };
      const list = lists.enclosing(element);
      if (list) record.list = lists.key(list);
      units[record.id] = {
        id: record.id,
        role: record.role,
        ...(record.list !== undefined ? { list: record.list } : {}),
        toks: record.toks,
        sents: record.sents,
        lad: record.lad,
      };
    }

    const walk = (element: Element) => {
      for (const child of Array.from(element.children)) {
        if (/^H[1-6]$/.test(child.tagName.toUpperCase())) continue;
        // A task's box (with its label for assistive technology) is the item's own: its state is in "nest".
        if (child.tagName.toUpperCase() === 'LABEL' && child.parentElement?.hasAttribute('data-checked')) continue;
        const nest = lists.nest(child);
        const placed = nest.length > 0 ? { nest } : {};
        if (child.matches(FIGURE_LIKE)) {
          const raw = child.matches('pre, .mermaid-code-block');
          const caption = child.querySelector(`[${UNIT_ATTRIBUTE}]`);
          blocks.push({
            k: raw ? 'raw' : 'fig',
            chunk: key,
            id: `block-${blocks.length}`,
            html: without_captions(child),
            kind: child.tagName.toUpperCase() === 'TABLE' ? 'table' : 'figure',
            ...(caption ? { cap: `u${caption.getAttribute(UNIT_ATTRIBUTE)}` } : {}),
            ...placed,
          });
        } else if (child.hasAttribute(UNIT_ATTRIBUTE)) {
          const unit_key = `u${child.getAttribute(UNIT_ATTRIBUTE)}`;
          const list = lists.enclosing(child);
          if (list && units[unit_key]?.list !== undefined) {
            const ordered = list.tagName.toUpperCase() === 'OL';
            blocks.push({ k: 'u', chunk: key, u: unit_key, list: units[unit_key]!.list!, ordered, start: ordered ? list_start(list) : 1, ...placed });
          } else blocks.push({ k: 'u', chunk: key, u: unit_key, ...placed });
        } else if (child.querySelector(`[${UNIT_ATTRIBUTE}], ${FIGURE_LIKE}`)) walk(child);
        // A list item without text stays an item of its list (its place is in "nest"), holding what it has.
        else if (child.tagName.toUpperCase() === 'LI' && nest.length > 0) blocks.push({ k: 'raw', chunk: key, id: `block-${blocks.length}`, html: child.innerHTML, nest });
        else if (child.outerHTML !== '') blocks.push({ k: 'raw', chunk: key, id: `block-${blocks.length}`, html: child.outerHTML, ...placed });
      }
    };
    walk(wrapper);
  }

  const cjk = is_cjk(extraction.units.flatMap((unit) => unit.sentences));
  const lang = cjk ? 'zh' : 'en';
  return {
    meta: { id, title, authors: [], lang, langs: [lang], cjk, source: { kind: 'markdown' }, label: title },
    units,
    atoms,
    chunks,
    blocks,
    bib: '',
    edges: [],
    alias: {},
    app: false,
  };
}
