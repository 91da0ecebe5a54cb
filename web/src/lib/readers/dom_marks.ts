// Marks in rendered Markdown: the search terms and the find matches wrapped in mark elements, and the
// blocks of a passage flagged, on the nodes the Markdown renderer put into the page.
import type { Passage } from './passage';

const MARK = 'data-nuv-mark';
// Mathematics, typeset or waiting to be, is not searched.
const SKIP = '.katex, [data-nuv-math-pending], script, style';

export function clear_marks(root: Element): void {
  const parents = new Set<Node>();
  for (const mark of root.querySelectorAll(`mark[${MARK}]`)) {
    const parent = mark.parentNode;
    if (!parent) continue;
    mark.replaceWith(...mark.childNodes);
    parents.add(parent);
  }
  for (const parent of parents) parent.normalize();
  for (const element of root.querySelectorAll('.md-passage')) {
    element.classList.remove('md-passage');
    if (element.classList.length === 0) element.removeAttribute('class');
  }
}

// Wraps every match of `pattern` (a global expression) in a mark of class `kind`; the marks in page order.
export function mark_matches(root: Element, pattern: RegExp, kind: string): HTMLElement[] {
  const doc = root.ownerDocument;
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.parentElement?.closest(SKIP) && node.nodeValue) nodes.push(node as Text);
  }
  const marks: HTMLElement[] = [];
  for (const node of nodes) {
    const text = node.nodeValue!;
    pattern.lastIndex = 0;
    let match = pattern.exec(text);
    if (!match) continue;
    const out = doc.createDocumentFragment();
    let at = 0;
    while (match) {
      if (match[0].length === 0) {
        pattern.lastIndex += 1;
      } else {
        if (match.index > at) out.appendChild(doc.createTextNode(text.slice(at, match.index)));
        const mark = doc.createElement('mark');
        mark.setAttribute(MARK, '');
        mark.className = kind;
        mark.textContent = match[0];
        out.appendChild(mark);
        marks.push(mark);
        at = match.index + match[0].length;
      }
      match = pattern.exec(text);
    }
    if (at < text.length) out.appendChild(doc.createTextNode(text.slice(at)));
    node.replaceWith(out);
  }
  return marks;
}

// Flags the rendered blocks that overlap the passage's lines; the first flagged element, if any.
export function mark_passage(root: Element, passage: Passage | null | undefined): HTMLElement | null {
  if (!passage) return null;
  let first: HTMLElement | null = null;
  for (const block of root.querySelectorAll<HTMLElement>('.md-block[data-line]')) {
    const start = Number(block.dataset['line']);
    const end = start + Number(block.dataset['lines'] ?? 1) - 1;
    if (end < passage.start_line || start > passage.end_line) continue;
    for (const child of block.children) {
      child.classList.add('md-passage');
      first ??= child as HTMLElement;
    }
  }
  return first;
}
