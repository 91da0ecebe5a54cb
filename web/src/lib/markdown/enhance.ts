// What is done to sanitised nodes before they reach the page: bare addresses linked (linkify), citation
// numbers turned into buttons, remote images shown as links, tables made scrollable, code highlighted and
// mathematics typeset. Everything here builds nodes with DOM calls; no HTML text is parsed.
import { find } from 'linkifyjs';
import { get } from 'svelte/store';
import { t } from '../i18n';
import { highlight_element, language_name, language_ready, load_language } from './highlight';
import { load_math, math_ready, typeset } from './math';
import { FOOTNOTE_ATTRIBUTE, LANGUAGE_ATTRIBUTE, MATH_ATTRIBUTE } from './parse';
import { REMOTE_IMAGE_ATTRIBUTE, classify_link } from './sanitize';

export interface Citations {
  // The number of evidence candidates: "[n]" with n from 1 to count becomes a citation of candidate n - 1.
  count: number;
  // The shown label of candidate i's citation (its source number), and its accessible name.
  label: (index: number) => string;
  name?: (index: number) => string;
}

export interface EnhanceOptions {
  citations?: Citations | undefined;
  // Mathematics left as its TeX text, marked as waiting (`MATH_PENDING_ATTRIBUTE`), for the renderer to
  // typeset when its piece comes near the view (`typeset_pending`).
  defer_math?: boolean | undefined;
}

export const MATH_PENDING_ATTRIBUTE = 'data-nuv-math-pending';

// Typesets one formula that waits; false when it waited no more (or the typesetter is not loaded).
export function typeset_pending(element: Element): boolean {
  if (!element.hasAttribute(MATH_PENDING_ATTRIBUTE) || !math_ready()) return false;
  element.removeAttribute(MATH_PENDING_ATTRIBUTE);
  return typeset(element, element.getAttribute(MATH_ATTRIBUTE) === 'display');
}

export const CITATION_ATTRIBUTE = 'data-citation';

// Text inside these is left as it is: no links, no citations.
const PLAIN_INSIDE = `a, code, pre, kbd, samp, button, svg, math, [${MATH_ATTRIBUTE}], .katex`;

function text_nodes(root: Node): Text[] {
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  const found: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (parent && parent.closest(PLAIN_INSIDE)) continue;
    if (node.nodeValue && node.nodeValue.trim()) found.push(node as Text);
  }
  return found;
}

interface Piece {
  start: number;
  end: number;
  make: (doc: Document) => Node;
}

function citation_pieces(text: string, citations: Citations): Piece[] {
  const pieces: Piece[] = [];
  for (const match of text.matchAll(/\[(\d{1,4})\]/g)) {
    const n = Number(match[1]);
    if (n < 1 || n > citations.count) continue;
    const index = n - 1;
    pieces.push({
      start: match.index,
      end: match.index + match[0].length,
      make(doc) {
        const button = doc.createElement('button');
        button.type = 'button';
        button.className = 'md-citation';
        button.setAttribute(CITATION_ATTRIBUTE, String(index));
        button.textContent = citations.label(index);
        const name = citations.name?.(index);
        if (name) {
          button.setAttribute('aria-label', name);
          button.title = name;
        }
        return button;
      },
    });
  }
  return pieces;
}

// Chinese and Japanese punctuation ends an address written straight into a sentence.
const ADDRESS_END = /[\u3001\u3002\uff0c\uff1b\uff1a\uff01\uff1f\uff09\u300d\u300f\u3011\u300b\u201d\u2019]/;

// Only what is written as an address is linked: a scheme ("https://…") or "www."; never a bare name such as
// install.sh, notes.md or model.id, which the address finder takes for a domain.
const ADDRESS = /^(?:[a-z][a-z0-9+.-]*:\/\/|mailto:|www\.)/i;

function link_pieces(text: string): Piece[] {
  const pieces: Piece[] = [];
  for (const found of find(text)) {
    if (found.type !== 'email' && !(found.type === 'url' && ADDRESS.test(found.value))) continue;
    const cut = ADDRESS_END.exec(found.value);
    const link = cut ? { ...found, value: found.value.slice(0, cut.index), end: found.start + cut.index } : found;
    if (cut) link.href = found.type === 'email' ? `mailto:${link.value}` : /^[a-z][a-z0-9+.-]*:/i.test(link.value) ? link.value : `http://${link.value}`;
    if (!link.value) continue;
    const target = classify_link(link.href);
    if (target.kind !== 'external') continue;
    pieces.push({
      start: link.start,
      end: link.end,
      make(doc) {
        const anchor = doc.createElement('a');
        anchor.href = target.url;
        anchor.textContent = link.value;
        return anchor;
      },
    });
  }
  return pieces;
}

function replace_text(node: Text, pieces: Piece[]): void {
  if (pieces.length === 0) return;
  pieces.sort((a, b) => a.start - b.start);
  const doc = node.ownerDocument;
  const text = node.nodeValue ?? '';
  const out = doc.createDocumentFragment();
  let at = 0;
  for (const piece of pieces) {
    if (piece.start < at) continue; // overlapping (a citation inside an address): the first wins
    if (piece.start > at) out.appendChild(doc.createTextNode(text.slice(at, piece.start)));
    out.appendChild(piece.make(doc));
    at = piece.end;
  }
  if (at < text.length) out.appendChild(doc.createTextNode(text.slice(at)));
  node.replaceWith(out);
}

// The modules that `root` needs and that are not loaded yet; null when none.
export function prepare(root: ParentNode): Promise<unknown> | null {
  const jobs: Promise<unknown>[] = [];
  if (!math_ready() && root.querySelector(`[${MATH_ATTRIBUTE}]`)) jobs.push(load_math());
  for (const code of root.querySelectorAll(`code[${LANGUAGE_ATTRIBUTE}]`)) {
    const name = language_name(code.getAttribute(LANGUAGE_ATTRIBUTE) ?? '');
    if (name && !language_ready(name)) jobs.push(load_language(name));
  }
  return jobs.length ? Promise.all(jobs) : null;
}

export function enhance(root: DocumentFragment | Element, options: EnhanceOptions = {}): void {
  const doc = root.ownerDocument ?? document;
  for (const node of text_nodes(root)) {
    const text = node.nodeValue ?? '';
    const pieces = link_pieces(text);
    if (options.citations && options.citations.count > 0) pieces.push(...citation_pieces(text, options.citations));
    replace_text(node, pieces);
  }
  for (const image of root.querySelectorAll(`img[${REMOTE_IMAGE_ATTRIBUTE}]`)) {
    // Remote images are not fetched: the page shows a link to them; inside a link (a badge that links to
    // its page) the image's text stands in the link, which goes where the link goes.
    const url = image.getAttribute(REMOTE_IMAGE_ATTRIBUTE) ?? '';
    const inside_link = image.closest('a[href]') !== null;
    const shown = doc.createElement(inside_link ? 'span' : 'a');
    if (!inside_link) (shown as HTMLAnchorElement).href = url;
    shown.className = 'md-remote-image';
    shown.textContent = image.getAttribute('alt') || url;
    image.replaceWith(shown);
  }
  for (const anchor of root.querySelectorAll('a[href]')) {
    // A link without text is named by its address.
    if (!(anchor.textContent ?? '').trim() && !anchor.querySelector('img[alt]:not([alt=""])')) {
      anchor.setAttribute('aria-label', anchor.getAttribute('href') ?? '');
    }
  }
  for (const box of root.querySelectorAll('li > input[type="checkbox"]')) {
    // A task's check box is named by its task.
    const task = (box.parentElement?.textContent ?? '').trim().slice(0, 120);
    if (task) box.setAttribute('aria-label', task);
    box.parentElement?.classList.add('md-task');
  }
  for (const table of root.querySelectorAll('table')) {
    if (table.parentElement?.classList.contains('md-table')) continue;
    const wrap = doc.createElement('div');
    wrap.className = 'md-table';
    table.replaceWith(wrap);
    wrap.appendChild(table);
  }
  // A wide table or a long line of code scrolls sideways in its box: the box is a named stop of the keyboard,
  // so the arrow keys scroll it too.
  const translate = get(t);
  for (const box of root.querySelectorAll<HTMLElement>('.md-table, pre')) {
    if (box.hasAttribute('tabindex')) continue;
    box.tabIndex = 0;
    box.setAttribute('role', 'region');
    box.setAttribute('aria-label', translate(box.tagName === 'PRE' ? '代码块' : '表格'));
  }
  for (const code of root.querySelectorAll(`pre > code[${LANGUAGE_ATTRIBUTE}]`)) {
    const name = language_name(code.getAttribute(LANGUAGE_ATTRIBUTE) ?? '');
    if (name) highlight_element(code, name);
  }
  for (const element of root.querySelectorAll(`[${MATH_ATTRIBUTE}]`)) {
    if (options.defer_math && math_ready()) element.setAttribute(MATH_PENDING_ATTRIBUTE, '');
    else typeset(element, element.getAttribute(MATH_ATTRIBUTE) === 'display');
  }
  for (const note of root.querySelectorAll(`[${FOOTNOTE_ATTRIBUTE}]`)) note.classList.add('md-footnote');
}
