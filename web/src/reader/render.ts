// Drawing the reader's document at one level. The document's words are put in as text nodes; the only HTML
// taken from it (tables, figures, code blocks, inline links and code) goes through the one sanitiser, and
// images are shown only from data sources (the frame's own origin is opaque: nothing else would load).
import { sanitize } from '../lib/markdown/sanitize';
import type { Block, Chunk, ListPlace, ReaderPayload, UnitRecord } from '../views/library/reading_levels/payload';
import type { Token } from '../views/library/reading_levels/tokens';
import type { ReaderLabels } from '../views/library/reading_levels/messages';

export type View = { level: number; map: boolean };

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Sanitised HTML, with images kept only from data sources (their text shown in place of the others).
function safe_html(html: string): DocumentFragment {
  const fragment = sanitize(html);
  for (const image of fragment.querySelectorAll('img')) {
    const src = image.getAttribute('src') ?? '';
    if (!/^data:image\//i.test(src)) image.replaceWith(document.createTextNode(image.getAttribute('alt') ?? ''));
  }
  return fragment;
}

function plain(tokens: readonly Token[], payload: ReaderPayload): string {
  return tokens.map((t) => (t.a !== undefined ? (payload.atoms[t.a]?.text ?? '') : (t.t ?? '')) + (t.s ? ' ' : '')).join('').trim();
}

// Tokens as inline nodes; the positions in `marked` are drawn marked.
function inline(tokens: readonly Token[], payload: ReaderPayload, marked: ReadonlySet<number> = new Set(), offset = 0): DocumentFragment {
  const out = document.createDocumentFragment();
  tokens.forEach((token, at) => {
    let node: Node;
    if (token.a !== undefined) {
      const atom = payload.atoms[token.a];
      if (!atom) return;
      if (atom.kind === 'math') node = el('span', 'atom-math', atom.text);
      else {
        const fragment = safe_html(atom.html);
        node = fragment.childNodes.length > 0 ? fragment : document.createTextNode(atom.text);
      }
    } else node = document.createTextNode(token.t ?? '');
    const classes = (token.f ?? '').split(' ');
    if (classes.includes('ltx_font_bold')) node = wrap('strong', node);
    if (classes.includes('ltx_font_italic')) node = wrap('em', node);
    if (classes.includes('strike')) node = wrap('s', node);
    if (marked.has(at + offset)) node = wrap('mark', node);
    out.append(node);
    if (token.s && at < tokens.length - 1) out.append(' ');
  });
  return out;
}

function wrap(tag: 'strong' | 'em' | 's' | 'mark', node: Node): HTMLElement {
  const outer = el(tag);
  outer.append(node);
  return outer;
}

// The unit's source tokens that its brief was aligned to.
function aligned(unit: UnitRecord): Set<number> {
  return new Set(unit.lad.brief.flatMap((t) => (t.m !== undefined ? [t.m] : [])));
}

function takeaway(unit: UnitRecord): Token[] {
  const head = unit.lad.brief.slice(0, unit.lad.tn);
  return head.length > 0 ? head : unit.lad.brief;
}

// A unit's content at a level, or null when the level has nothing of it.
function unit_content(unit: UnitRecord, level: number, payload: ReaderPayload): DocumentFragment | null {
  if (level >= 4) return inline(unit.toks, payload);
  if (level === 3) return unit.lad.brief.length > 0 ? inline(unit.lad.brief, payload) : null;
  if (level === 2) {
    const marks = aligned(unit);
    const out = document.createDocumentFragment();
    for (const index of unit.lad.ev) {
      const pair = unit.sents[index];
      if (!pair) continue;
      if (out.childNodes.length > 0) out.append(' ');
      out.append(inline(unit.toks.slice(pair[0], pair[1]), payload, marks, pair[0]));
    }
    return out.childNodes.length > 0 ? out : null;
  }
  const head = takeaway(unit);
  return head.length > 0 ? inline(head, payload) : null;
}

let unit_counter = 0;

// A unit that opens to its original text on a click or Enter; at the full level it is plain text.
function unit_element(unit: UnitRecord, level: number, payload: ReaderPayload, labels: ReaderLabels, tag: 'p' | 'li' | 'div'): HTMLElement {
  const node = el(tag, `unit role-${unit.role}`);
  node.dataset['unit'] = unit.id;
  const content = unit_content(unit, level, payload);
  if (level >= 4) {
    node.append(content ?? '');
    return node;
  }
  const shown = el('span', 'unit-text');
  const original = content === null;
  shown.append(content ?? inline(unit.toks, payload));
  if (original) node.classList.add('original');
  node.append(shown);
  // A level that shows the whole text already has nothing to expand.
  if (!original && shown.textContent !== plain(unit.toks, payload)) {
    unit_counter += 1;
    const toggle = el('button', 'unit-toggle');
    toggle.type = 'button';
    toggle.setAttribute('aria-expanded', 'false');
    const full = el('span', 'unit-full');
    full.id = `unit-full-${unit_counter}`;
    full.hidden = true;
    full.append(inline(unit.toks, payload));
    toggle.setAttribute('aria-controls', full.id);
    toggle.textContent = labels.expand;
    toggle.addEventListener('click', (event) => {
      event.stopPropagation();
      const open = full.hidden;
      full.hidden = !open;
      shown.hidden = open;
      toggle.setAttribute('aria-expanded', String(open));
      toggle.textContent = open ? labels.collapse : labels.expand;
    });
    node.addEventListener('click', (event) => {
      const target = event.target as Element | null;
      if (target?.closest('a, button') || target?.closest('.unit') !== node) return;
      toggle.click();
    });
    node.append(full, ' ', toggle);
  }
  return node;
}

function heading(chunk: Chunk): HTMLElement | null {
  if (chunk.title === '') return null;
  const level = Math.min(6, Math.max(2, chunk.level)) as 2 | 3 | 4 | 5 | 6;
  return el(`h${level}`, 'chunk-title', chunk.title);
}

function figure(block: Extract<Block, { html: string }>, payload: ReaderPayload, labels: ReaderLabels): HTMLElement {
  const node = el('div', `block block-${block.k} ${'kind' in block ? `kind-${block.kind}` : ''}`);
  node.append(safe_html(block.html));
  if ('cap' in block && block.cap) {
    const caption = payload.units[block.cap];
    if (caption) node.append(unit_element(caption, 4, payload, labels, 'p'));
  }
  return node;
}

// A section's takeaway, its topic marked.
function lead(chunk: Chunk, payload: ReaderPayload, className: string): HTMLElement {
  const node = el('p', className);
  node.append(inline(chunk.lad.take, payload, new Set(chunk.lad.topic)));
  return node;
}

// The lists being drawn, outermost first: each with the item last opened in it.
type OpenList = { place: ListPlace; node: HTMLOListElement | HTMLUListElement; item: HTMLLIElement };

// The element a block goes into: the root outside lists, else the item it lies in, with the lists and items
// around it opened as needed (an item whose own text this level leaves out still holds its nested lists).
function container(root: HTMLElement, open: OpenList[], nest: readonly ListPlace[], labels: ReaderLabels): HTMLElement {
  let parent: HTMLElement = root;
  nest.forEach((place, depth) => {
    const current = open[depth];
    if (current && current.place.list === place.list && current.place.item === place.item) {
      parent = current.item;
      return;
    }
    let list: HTMLOListElement | HTMLUListElement;
    if (current && current.place.list === place.list) list = current.node;
    else {
      list = place.ordered ? el('ol') : el('ul');
      if (place.ordered && place.start !== 1) (list as HTMLOListElement).start = place.start;
      parent.append(list);
    }
    const item = el('li', 'item');
    // Numbered by its place in the document's list, so that items this level leaves out leave no gap.
    if (place.ordered) item.value = place.start + place.item;
    if (place.checked !== undefined) {
      item.classList.add('task');
      const box = el('span', place.checked ? 'task-box checked' : 'task-box');
      box.setAttribute('aria-hidden', 'true');
      item.append(box, el('span', 'visually-hidden', place.checked ? labels.done : labels.not_done));
    }
    list.append(item);
    open.length = depth;
    open.push({ place, node: list, item });
    parent = item;
  });
  open.length = nest.length;
  return parent;
}

// The running text of the document at levels 4 to 1.
function text_levels(payload: ReaderPayload, level: number, labels: ReaderLabels): HTMLElement {
  const root = el('article', 'doc');
  root.append(el('h1', 'doc-title', payload.meta.title));
  const chunks = new Map(payload.chunks.map((c) => [c.id, c]));
  const captions = new Set(payload.blocks.flatMap((b) => ('cap' in b && b.cap ? [b.cap] : [])));
  const open: OpenList[] = [];
  for (const block of payload.blocks) {
    if (block.k === 'h') {
      open.length = 0;
      const chunk = chunks.get(block.chunk);
      if (!chunk) continue;
      const title = heading(chunk);
      if (title) root.append(title);
      if (level === 1 && chunk.lad.take.length > 0) {
        root.append(lead(chunk, payload, 'chunk-take'));
      }
      continue;
    }
    const nest = block.nest ?? [];
    if (block.k === 'u') {
      const unit = payload.units[block.u];
      if (!unit || captions.has(block.u)) continue;
      if (level < 4 && level !== 3 && unit_content(unit, level, payload) === null) continue;
      if (nest.length > 0) container(root, open, nest, labels).append(unit_element(unit, level, payload, labels, 'div'));
      else if (level === 1) {
        open.length = 0;
        const point = el('ul', 'points');
        point.append(unit_element(unit, level, payload, labels, 'li'));
        root.append(point);
      } else {
        open.length = 0;
        root.append(unit_element(unit, level, payload, labels, 'p'));
      }
      continue;
    }
    if (level >= 3 || ('kind' in block && block.kind === 'table')) {
      if (nest.length === 0) open.length = 0;
      container(root, open, nest, labels).append(figure(block, payload, labels));
    }
  }
  return root;
}

// The distinct topics of a section's units, leaving out what repeats the section's own name or the
// document's title (shown above every section already).
function unit_topics(chunk: Chunk, payload: ReaderPayload, name: string, fallback: boolean): string[] {
  const seen = new Set([name.trim().toLowerCase(), payload.meta.title.trim().toLowerCase()]);
  const out: string[] = [];
  for (const key of chunk.units) {
    const unit = payload.units[key];
    if (!unit) continue;
    const tokens = unit.lad.topic.length > 0 || !fallback ? unit.lad.topic : takeaway(unit);
    const text = plain(tokens, payload);
    if (text === '' || seen.has(text.toLowerCase())) continue;
    seen.add(text.toLowerCase());
    out.push(text);
  }
  return out;
}

// Level 0: a card for each section, with its takeaway and the topics of its units.
function cards(payload: ReaderPayload, labels: ReaderLabels): HTMLElement {
  const root = el('div', 'cards');
  for (const chunk of payload.chunks) {
    const title = chunk.title || payload.meta.title;
    const topics = unit_topics(chunk, payload, title, false);
    if (chunk.title === '' && chunk.lad.take.length === 0 && topics.length === 0) continue;
    const card = el('section', 'card');
    card.append(el('h2', 'card-title', title));
    if (chunk.lad.take.length > 0) card.append(lead(chunk, payload, 'card-take'));
    if (topics.length > 0) {
      const tags = el('ul', 'card-topics');
      for (const topic of topics) tags.append(el('li', 'topic', topic));
      card.append(tags);
    }
    root.append(card);
  }
  if (root.childElementCount === 0) root.append(el('p', 'empty', labels.empty));
  return root;
}

// The map at level 0: the document, its sections and the topics of their units as an outline.
function map(payload: ReaderPayload): HTMLElement {
  const root = el('div', 'map');
  const top = el('ul', 'map-tree');
  const document_node = el('li', 'map-root');
  document_node.append(el('span', 'map-node map-node-root', payload.meta.title));
  const sections = el('ul');
  for (const chunk of payload.chunks) {
    const name = chunk.title || (chunk.lad.take.length > 0 ? plain(chunk.lad.take, payload) : '');
    const topics = unit_topics(chunk, payload, name, true);
    if (name === '' && topics.length === 0) continue;
    const item = el('li');
    item.append(el('span', 'map-node', name || payload.meta.title));
    if (topics.length > 0) {
      const leaves = el('ul');
      for (const topic of topics) {
        const leaf = el('li');
        leaf.append(el('span', 'map-node map-leaf', topic));
        leaves.append(leaf);
      }
      item.append(leaves);
    }
    sections.append(item);
  }
  document_node.append(sections);
  top.append(document_node);
  root.append(top);
  return root;
}

export function render(payload: ReaderPayload, view: View, labels: ReaderLabels): HTMLElement {
  unit_counter = 0;
  if (view.level === 0) return view.map ? map(payload) : cards(payload, labels);
  return text_levels(payload, view.level, labels);
}
