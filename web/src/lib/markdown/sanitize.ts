// The one sanitiser of HTML on its way into the page (DOMPurify), with the address rules of links and
// images. It keeps document structure only: no script, event attribute, style, class, id, form, frame,
// object, embed, media, SVG or MathML of the text's own; links only to http, https and mailto addresses,
// anchors and paths of the user's files; images only from data and blob sources, or files that a loader
// turns into such sources.
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { FOOTNOTE_ATTRIBUTE, LANGUAGE_ATTRIBUTE, MATH_ATTRIBUTE } from './parse';

// Set by the sanitiser itself (never taken from the text): the path of a local image to load, and the
// address of a remote image, which is shown as a link instead of being fetched.
export const IMAGE_PATH_ATTRIBUTE = 'data-nuv-src';
export const REMOTE_IMAGE_ATTRIBUTE = 'data-nuv-remote';

const ALLOWED_TAGS = [
  'a', 'abbr', 'b', 'blockquote', 'br', 'caption', 'cite', 'code', 'col', 'colgroup', 'dd', 'del', 'details',
  'dfn', 'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'img',
  'input', 'ins', 'kbd', 'li', 'mark', 'ol', 'p', 'pre', 'q', 'rp', 'rt', 'ruby', 's', 'samp', 'small', 'span',
  'strong', 'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'time', 'tr', 'u', 'ul',
  'var', 'wbr',
];
const ALLOWED_ATTR = [
  'href', 'src', 'alt', 'title', 'width', 'height', 'colspan', 'rowspan', 'align', 'start', 'reversed', 'type',
  'checked', 'disabled', 'open', 'datetime', MATH_ATTRIBUTE, LANGUAGE_ATTRIBUTE,
  // A footnote's label (a scroll target for its marks in the text).
  FOOTNOTE_ATTRIBUTE,
];
// Absolute addresses of these schemes and scheme-less ones pass DOMPurify's own test; the hook below
// decides per element.
const ALLOWED_URI_REGEXP = /^(?:(?:https?|mailto|blob):|data:image\/|[^a-z]|[a-z][a-z0-9+.-]*(?:[^a-z0-9+.\-:]|$))/i;

const INLINE_IMAGE = /^data:image\/(?:png|jpe?g|gif|webp|bmp|avif|svg\+xml)[;,]/i;

export type LinkTarget =
  | { kind: 'external'; url: string }
  | { kind: 'fragment'; id: string }
  | { kind: 'local'; path: string }
  | { kind: 'refused' };

// What the URL parser ignores: ASCII tab and line breaks anywhere, control characters and spaces at the
// ends. Tested here as the browser would read the address.
function as_browser_reads(address: string): string {
  return address.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
}

function decode_path(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

function scheme_of(address: string): string | null {
  const match = /^([a-z][a-z0-9+.-]*):/i.exec(address);
  if (!match) return null;
  // "C:\folder" and "C:/folder" are Windows paths, not addresses.
  if (match[1]!.length === 1 && /^[a-z]:[\\/]/i.test(address)) return null;
  return match[1]!.toLowerCase();
}

export function classify_link(href: string): LinkTarget {
  const address = as_browser_reads(href);
  if (address === '') return { kind: 'refused' };
  if (address.startsWith('#')) return { kind: 'fragment', id: decode_path(address.slice(1)) };
  const scheme = scheme_of(address);
  if (scheme === null) {
    if (address.startsWith('//') || address.startsWith('\\\\')) return { kind: 'refused' };
    return { kind: 'local', path: decode_path(address.split(/[?#]/)[0]!) };
  }
  if (scheme === 'http' || scheme === 'https' || scheme === 'mailto') {
    try {
      return { kind: 'external', url: new URL(address).href };
    } catch {
      return { kind: 'refused' };
    }
  }
  if (scheme === 'file') {
    try {
      const url = new URL(address);
      if (url.host !== '' && url.host !== 'localhost') return { kind: 'refused' };
      return { kind: 'local', path: decode_path(url.pathname.replace(/^\/([a-z]:)/i, '$1')) };
    } catch {
      return { kind: 'refused' };
    }
  }
  return { kind: 'refused' };
}

export type ImageSource =
  | { kind: 'inline'; src: string }
  | { kind: 'local'; path: string }
  | { kind: 'remote'; url: string }
  | { kind: 'refused' };

export function classify_image(src: string): ImageSource {
  const address = as_browser_reads(src);
  if (INLINE_IMAGE.test(address) || /^blob:/i.test(address)) return { kind: 'inline', src: address };
  const link = classify_link(address);
  if (link.kind === 'local') return link.path ? link : { kind: 'refused' };
  if (link.kind === 'external' && !link.url.startsWith('mailto:')) return { kind: 'remote', url: link.url };
  return { kind: 'refused' };
}

function check_element(node: Element): void {
  const tag = node.nodeName.toLowerCase();
  if (tag === 'a') {
    const href = node.getAttribute('href');
    if (href !== null) {
      const target = classify_link(href);
      if (target.kind === 'refused') node.removeAttribute('href');
      else if (target.kind === 'external') node.setAttribute('href', target.url);
    }
  } else if (tag === 'img') {
    const src = node.getAttribute('src');
    node.removeAttribute('src');
    if (src !== null) {
      const source = classify_image(src);
      if (source.kind === 'inline') node.setAttribute('src', source.src);
      else if (source.kind === 'local') node.setAttribute(IMAGE_PATH_ATTRIBUTE, source.path);
      else if (source.kind === 'remote') node.setAttribute(REMOTE_IMAGE_ATTRIBUTE, source.url);
    }
    // An image without a text is decorative for assistive technology.
    if (!node.hasAttribute('alt')) node.setAttribute('alt', '');
  } else if (tag === 'input') {
    // Only the check boxes of task lists, and never as controls.
    if ((node.getAttribute('type') ?? '').toLowerCase() !== 'checkbox') {
      node.remove();
      return;
    }
    node.setAttribute('disabled', '');
  }
  if (tag !== 'input' && tag !== 'ol' && tag !== 'li') node.removeAttribute('type');
  if (tag !== 'input') {
    node.removeAttribute('checked');
    node.removeAttribute('disabled');
  }
}

// Never in a text's nodes, whatever the lists above hold: a frame, object or embed is a document of its own, and
// one of the page's own origin (srcdoc, about:blank) would reach the command bridge as the page does.
export const FRAME_TAGS = ['iframe', 'frame', 'frameset', 'object', 'embed', 'portal', 'fencedframe'];
const FRAME_ATTR = ['srcdoc'];

const CONFIG = {
  ALLOWED_TAGS,
  ALLOWED_ATTR,
  FORBID_TAGS: FRAME_TAGS,
  FORBID_ATTR: FRAME_ATTR,
  ALLOWED_URI_REGEXP,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOW_UNKNOWN_PROTOCOLS: false,
  KEEP_CONTENT: true,
  RETURN_DOM_FRAGMENT: true as const,
};

let purifier: Purifier | null = null;

function instance(): Purifier {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.setConfig(CONFIG);
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (node.nodeType === 1) check_element(node as Element);
  });
  return purifier;
}



// The sanitised nodes of an HTML text.
export function sanitize(html: string): DocumentFragment {
  // A text that is nothing but a frameset leaves no body to return.
  return (instance().sanitize(html) as unknown as DocumentFragment | null) ?? document.createDocumentFragment();
}
