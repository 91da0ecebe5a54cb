// What the fidelity tests check of the editor's read/write road on a Markdown text: (a) no edit gives the same
// bytes; (b) one word appended to the first paragraph gives the text with that word added and nothing else;
// (c) every top-level block edited loses and alters none of the text's link destinations, image sources,
// code, footnotes, entities, mathematics or reference definitions. The contents are read by the CommonMark
// reference parser (and the interface's reader for mathematics), not by the editor's own road.
import { getSchema, type JSONContent } from '@tiptap/core';
import { Node, type Schema } from '@tiptap/pm/model';
import { Transform } from '@tiptap/pm/transform';
import { Parser, type Node as CmNode } from 'commonmark';
import { editor_extensions } from './extensions';
import { join_document, parse_document, split_document, write_document, type Parsed } from './markdown';
import { math_spans } from '../../../lib/markdown/parse';

export const WORD = 'zqxv';

let schema: Schema | null = null;
function editor_schema(): Schema {
  return (schema ??= getSchema(editor_extensions()));
}

// The document with ` zqxv` typed at the end of the text blocks chosen by `pick` (given each top-level node).
function with_word(parsed: Parsed, pick: (top: Node, index: number) => number | null): JSONContent | null {
  const doc = Node.fromJSON(editor_schema(), parsed.content);
  const ends: number[] = [];
  doc.forEach((top, offset, index) => {
    const at = pick(top, index);
    if (at !== null) ends.push(offset + 1 + at);
  });
  if (ends.length === 0) return null;
  const transform = new Transform(doc);
  for (const end of ends.reverse()) transform.insert(end, editor_schema().text(` ${WORD}`));
  return transform.doc.toJSON() as JSONContent;
}

// The end (within the node) of the first text block of `top` that the user could type into.
function first_text_end(top: Node): number | null {
  if (top.isTextblock) return top.content.size;
  let found: number | null = null;
  top.descendants((node, pos) => {
    if (found !== null) return false;
    if (node.isTextblock) {
      found = pos + 1 + node.content.size;
      return false;
    }
    return true;
  });
  return found;
}

export interface Fidelity {
  a: string | null; // why (a) failed, or null
  b: string | null;
  c: string | null;
  // The editor gives the text to the source view (it never writes it).
  refused?: boolean;
}

function first_difference(a: string, b: string): string {
  let at = 0;
  while (at < a.length && a[at] === b[at]) at += 1;
  const show = (s: string) => JSON.stringify(s.slice(Math.max(0, at - 40), at + 60));
  return `at ${at}: ${show(a)} became ${show(b)}`;
}

// (b): the first top-level paragraph with text gets the word at its end; the expected text inserts it in
// the source before the paragraph's trailing blanks.
function check_one_word(text: string, parsed: Parsed): string | null {
  const index = parsed.content.content?.findIndex((node) => node.type === 'paragraph' && (node.content?.length ?? 0) > 0) ?? -1;
  if (index < 0) return null;
  const block = parsed.blocks.find((b) => b.nodes.length > 0 && b.nodes[0] === parsed.content.content![index]);
  const edited = with_word(parsed, (top, i) => (i === index ? top.content.size : null));
  if (!edited) return null;
  const out = write_document(parsed, edited);
  if (!block) return `the first paragraph has no block of its own; wrote ${first_difference(text, out)}`;
  // Where the paragraph's text ends in the whole text (before blanks at the end of its last line).
  const split = split_document(text);
  const end = block.start + block.raw.replace(/[ \t]+$/, '').length;
  const prefix = split.at
    ? (split.shape.bom ? '\uFEFF' : '') + split.shape.front_matter + split.shape.leading + split.source.slice(0, split.at[end]!)
    : join_document({ ...split.shape, trailing: '' }, split.body.slice(0, end));
  const expected = prefix + ` ${WORD}` + text.slice(prefix.length);
  return out === expected ? null : first_difference(expected, out);
}

// --- what a text holds, as the reference parser reads it --------------------------------------------------
interface Holds {
  links: string[];
  images: string[];
  code: string[];
  definitions: string[];
  footnotes: string[];
  entities: string[];
  math: string[];
}

const reference = new Parser();

function holds(text: string): Holds {
  const found: Holds = { links: [], images: [], code: [], definitions: [], footnotes: [], entities: [], math: [] };
  const tree = reference.parse(text.replace(/^\uFEFF/, ''));
  const walker = tree.walker();
  for (let step = walker.next(); step; step = walker.next()) {
    if (!step.entering) continue;
    const node: CmNode = step.node;
    const clean = (s: string | null) => (s ?? '').replaceAll(` ${WORD}`, '');
    if (node.type === 'link') found.links.push(`${node.destination ?? ''} ${node.title ?? ''}`);
    else if (node.type === 'image') found.images.push(`${node.destination ?? ''} ${node.title ?? ''}`);
    else if (node.type === 'code_block') found.code.push(clean(node.literal).replace(/\n$/, ''));
    else if (node.type === 'code') found.code.push(clean(node.literal));
  }
  const refmap = (reference as unknown as { refmap: Record<string, { destination: string; title: string }> }).refmap;
  for (const [label, { destination, title }] of Object.entries(refmap)) found.definitions.push(`${label} ${destination} ${title}`);
  const outside_code = text.replace(/^( {0,3})(`{3,}|~{3,})[^\n]*\n[\s\S]*?(?:\n {0,3}\2[`~]*[ \t]*(?=\n|$)|$)/gm, '').replace(/`+[^`\n]*`+/g, '');
  for (const match of outside_code.matchAll(/\[\^[^\]\s]+\]:?/g)) found.footnotes.push(match[0]);
  for (const match of outside_code.matchAll(/&(?:#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});/g)) found.entities.push(match[0]);
  found.math = math_spans(text).map((tex) => tex.replaceAll(` ${WORD}`, ''));
  return found;
}

// What of `before` is missing from `after`, counted with repetition.
function missing(before: string[], after: string[]): string[] {
  const left = new Map<string, number>();
  for (const item of after) left.set(item, (left.get(item) ?? 0) + 1);
  const lost: string[] = [];
  for (const item of before) {
    const n = left.get(item) ?? 0;
    if (n > 0) left.set(item, n - 1);
    else lost.push(item);
  }
  return lost;
}

export function compare_holds(text: string, out: string): string | null {
  const before = holds(text);
  const after = holds(out);
  for (const key of Object.keys(before) as (keyof Holds)[]) {
    const lost = missing(before[key], after[key]);
    if (lost.length > 0) return `${key} lost or altered: ${JSON.stringify(lost.slice(0, 3))}`;
  }
  return null;
}

export function check_fidelity(text: string): Fidelity {
  const result: Fidelity = { a: null, b: null, c: null };
  let parsed: Parsed;
  try {
    parsed = parse_document(text);
  } catch (error) {
    return { a: `read failed: ${String(error)}`, b: 'read failed', c: 'read failed' };
  }
  if (parsed.refused) result.refused = true;
  const same = write_document(parsed, parsed.content);
  if (same !== text) result.a = first_difference(text, same);
  try {
    result.b = check_one_word(text, parsed);
  } catch (error) {
    result.b = `failed: ${String(error)}`;
  }
  try {
    const edited = with_word(parsed, (top) => first_text_end(top));
    if (edited) result.c = compare_holds(text, write_document(parsed, edited));
  } catch (error) {
    result.c = `failed: ${String(error)}`;
  }
  return result;
}
