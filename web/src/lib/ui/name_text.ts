// Names as the interface shows them (files, folders, documents, shares, imports). Bidirectional embedding,
// override and isolate controls (U+202A to U+202E, U+2066 to U+2069) would reorder what follows them:
// "invoice\u202Efdp.md" would read as "invoicedm.pdf". In a name that holds one, each is shown as a visible
// mark instead and the name is isolated from the text around it, so that it reads as it is stored; a name
// without them is shown as it is.

const CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;
const FIRST_STRONG_ISOLATE = '\u2068';
const POP_DIRECTIONAL_ISOLATE = '\u2069';

export interface NamePart {
  text: string;
  mark: boolean; // a control shown as its code point ("U+202E")
}

const code_point = (control: string) => `U+${control.codePointAt(0)!.toString(16).toUpperCase()}`;

// The name in runs of plain text and marks, in stored order.
export function name_parts(name: string): NamePart[] {
  const parts: NamePart[] = [];
  let at = 0;
  for (const match of name.matchAll(CONTROLS)) {
    if (match.index > at) parts.push({ text: name.slice(at, match.index), mark: false });
    parts.push({ text: code_point(match[0]), mark: true });
    at = match.index + match[0].length;
  }
  if (at < name.length || parts.length === 0) parts.push({ text: name.slice(at), mark: false });
  return parts;
}

// The name with each control as "<U+202E>", for an element that isolates it itself (unicode-bidi: isolate).
export const marked_text = (name: string): string => name.replace(CONTROLS, (control) => `<${code_point(control)}>`);

// The name as text, for attributes, titles and messages: each control as "<U+202E>", the whole isolated (first
// strong isolate ... pop directional isolate), so that neither it nor the text around it is reordered.
export function name_text(name: string): string {
  const marked = marked_text(name);
  return marked === name ? name : FIRST_STRONG_ISOLATE + marked + POP_DIRECTIONAL_ISOLATE;
}
