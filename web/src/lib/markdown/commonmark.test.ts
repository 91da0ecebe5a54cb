// @vitest-environment jsdom
// The interface's Markdown road (marked, the sanitiser, the enhancements) against the CommonMark reference
// renderer on the specification's own examples, both normalised to the same form. Where they differ on
// purpose, the table below says why; any other difference fails.
import { createRequire } from 'node:module';
import { HtmlRenderer, Parser } from 'commonmark';
import { describe, expect, it } from 'vitest';
import { render_markdown } from './document';

interface Example {
  markdown: string;
  html: string;
  section: string;
  number: number;
}
const examples = (createRequire(import.meta.url)('commonmark-spec') as { tests: Example[] }).tests;

// Example number → why the interface shows it otherwise.
const UNKNOWN_ELEMENT = 'the sanitiser drops elements it does not know, keeping their text';
const SCRIPT_AND_STYLE = 'the sanitiser drops script, style and form elements with their content';
const EMPTY_ADDRESS = 'the sanitiser drops an empty address: the link shows as text';
const OTHER_SCHEME = 'links go only to http, https and mailto addresses and to files: other schemes lose their address';
const ADDRESSES_IN_TEXT = 'addresses written in the text are linked (GitHub-flavoured), also between angle brackets that make no autolink';
const KNOWN: Record<number, string> = {
  148: 'marked ends the paragraph inside the raw <pre> of an HTML block one line end earlier',
  150: UNKNOWN_ELEMENT,
  163: UNKNOWN_ELEMENT,
  170: SCRIPT_AND_STYLE,
  171: SCRIPT_AND_STYLE,
  172: SCRIPT_AND_STYLE,
  173: SCRIPT_AND_STYLE,
  176: SCRIPT_AND_STYLE,
  178: SCRIPT_AND_STYLE,
  196: 'marked drops the line ends at the ends of a title that spans lines',
  200: EMPTY_ADDRESS,
  201: UNKNOWN_ELEMENT,
  475: 'an image without a text is given an empty one (decorative for assistive technology)',
  485: EMPTY_ADDRESS,
  486: EMPTY_ADDRESS,
  487: EMPTY_ADDRESS,
  491: UNKNOWN_ELEMENT,
  524: UNKNOWN_ELEMENT,
  536: UNKNOWN_ELEMENT,
  567: EMPTY_ADDRESS,
  596: OTHER_SCHEME,
  597: 'a mail address is written in the form the address parser gives (the scheme in lower case)',
  598: OTHER_SCHEME,
  599: OTHER_SCHEME,
  601: OTHER_SCHEME,
  602: ADDRESSES_IN_TEXT,
  606: ADDRESSES_IN_TEXT,
  608: ADDRESSES_IN_TEXT,
  611: ADDRESSES_IN_TEXT,
  612: ADDRESSES_IN_TEXT,
  613: UNKNOWN_ELEMENT,
  614: UNKNOWN_ELEMENT,
  615: UNKNOWN_ELEMENT,
  617: UNKNOWN_ELEMENT,
};

const BLOCK = new Set([
  'address', 'blockquote', 'dd', 'details', 'div', 'dl', 'dt', 'figure', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
  'hr', 'li', 'ol', 'p', 'pre', 'summary', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr', 'ul',
]);
const KEPT_ATTRIBUTES = ['href', 'src', 'alt', 'title', 'start', 'type', 'checked', 'align', 'open'];

function address(value: string): string {
  if (/^https?:/i.test(value)) {
    try {
      return new URL(value).href;
    } catch {
      return value;
    }
  }
  try {
    return decodeURIComponent(value);
  } catch {
    return value;
  }
}

// One canonical text of a tree: element names with the attributes that mean something, runs of white
// space as one, none around blocks, code as it stands.
function canonical(node: Node, in_pre = false): string {
  if (node.nodeType === 3) {
    const text = node.nodeValue ?? '';
    return in_pre ? text : text.replace(/\s+/g, ' ');
  }
  if (node.nodeType !== 1 && node.nodeType !== 11) return '';
  const element = node as Element;
  const tag = node.nodeType === 1 ? element.localName : '';
  if (tag === 'pre') return `<pre>${(element.textContent ?? '').replace(/\n$/, '')}</pre>`;
  // The interface's wrappers and highlighting.
  const transparent = tag === '' || (tag === 'div' && element.classList.contains('md-table'));
  let inner = '';
  for (const child of node.childNodes) inner += canonical(child, in_pre);
  if (transparent) return tidy(inner);
  const attributes: string[] = [];
  for (const name of KEPT_ATTRIBUTES) {
    let value = element.getAttribute(name);
    if (name === 'src' && value === null) value = element.getAttribute('data-nuv-src') ?? element.getAttribute('data-nuv-remote');
    if (value === null) continue;
    attributes.push(`${name}="${name === 'href' || name === 'src' ? address(value) : value}"`);
  }
  const open = `<${tag}${attributes.length ? ' ' + attributes.join(' ') : ''}>`;
  if (BLOCK.has(tag)) return `${open}${tidy(inner)}</${tag}>`;
  if (tag === 'img' || tag === 'br' || tag === 'hr' || tag === 'input') return open;
  return `${open}${inner}</${tag}>`;
}

function tidy(html: string): string {
  const block = [...BLOCK].join('|');
  return html
    .replace(new RegExp(`\\s*(</?(?:${block})\\b[^>]*>)\\s*`, 'g'), '$1')
    .replace(/^\s+|\s+$/g, '')
    .replace(/(<br>)\s+/g, '$1');
}

function reference_html(markdown: string): string {
  const holder = document.createElement('template');
  holder.innerHTML = new HtmlRenderer().render(new Parser().parse(markdown));
  return canonical(holder.content);
}

async function interface_html(markdown: string): Promise<string> {
  return canonical(await render_markdown(markdown, {}, 'dollars'));
}

describe('the CommonMark examples', () => {
  it('render as the reference renders them, but for the known differences', async () => {
    const differ: number[] = [];
    const details: string[] = [];
    for (const example of examples) {
      const ours = await interface_html(example.markdown);
      const theirs = reference_html(example.markdown);
      if (ours !== theirs) {
        differ.push(example.number);
        if (!(example.number in KNOWN)) details.push(`${example.number} (${example.section}): ${JSON.stringify(example.markdown)}\n  ours:   ${ours}\n  theirs: ${theirs}`);
      }
    }
    console.log(`CommonMark examples: ${examples.length - differ.length} of ${examples.length} render as the reference does; ${differ.length} differ`);
    if (details.length) console.log(details.join('\n'));
    expect(differ.filter((n) => !(n in KNOWN))).toEqual([]);
    // A known difference that is gone is taken off the table.
    expect(Object.keys(KNOWN).map(Number).filter((n) => !differ.includes(n))).toEqual([]);
  }, 120_000);
});
