// Where mathematics stands in Markdown text, shared by the reader (which typesets it) and the rich editor
// (which keeps it as written). In the user's documents only $…$ and $$…$$ are mathematics: CommonMark's
// escapes hold there, so "\[x\]" is a bracketed x. Answers of models also take \(…\) and \[…\], which models
// write.

export type TexDelimiters = 'dollars' | 'all';

export interface TexMatch {
  raw: string;
  tex: string;
  display: boolean;
}

// $$…$$ (or \[…\]) opening at the start of a line, up to its closing mark and the end of that line.
export function tex_block(src: string, delimiters: TexDelimiters): TexMatch | null {
  const match =
    delimiters === 'all'
      ? /^ {0,3}(?:\$\$([\s\S]+?)\$\$|\\\[([\s\S]+?)\\\])[ \t]*(?:\n|$)/.exec(src)
      : /^ {0,3}\$\$([\s\S]+?)\$\$[ \t]*(?:\n|$)/.exec(src);
  if (!match) return null;
  const tex = (match[1] ?? match[2] ?? '').trim();
  return tex ? { raw: match[0], tex, display: true } : null;
}

export function tex_block_start(src: string, delimiters: TexDelimiters): number | undefined {
  const match = (delimiters === 'all' ? /(?:^|\n) {0,3}(?:\$\$|\\\[)/ : /(?:^|\n) {0,3}\$\$/).exec(src);
  return match ? match.index + (match[0].startsWith('\n') ? 1 : 0) : undefined;
}

// $…$ (no space inside its ends, not followed by a digit, so "$5 and $10" stays text) and $$…$$ within a
// line; with all delimiters also \(…\) and \[…\].
export function tex_inline(src: string, delimiters: TexDelimiters): TexMatch | null {
  let match = /^\$\$(?!\$)([^\n]+?)\$\$/.exec(src);
  if (match) return { raw: match[0], tex: match[1]!.trim(), display: true };
  match = /^\$(?![\s$])((?:\\.|[^\\\n$])+?)(?<![\s\\])\$(?!\d)/.exec(src);
  if (match) return { raw: match[0], tex: match[1]!, display: false };
  if (delimiters === 'dollars') return null;
  match = /^\\\(([^\n]+?)\\\)/.exec(src);
  if (match) return { raw: match[0], tex: match[1]!.trim(), display: false };
  match = /^\\\[([^\n]+?)\\\]/.exec(src);
  if (match) return { raw: match[0], tex: match[1]!.trim(), display: true };
  return null;
}

export function tex_inline_start(src: string, delimiters: TexDelimiters): number | undefined {
  const match = (delimiters === 'all' ? /\$|\\[([]/ : /\$/).exec(src);
  return match ? match.index : undefined;
}

// How deep a formula nests its groups ({…}, \left…\right, \begin…\end): past a few dozen levels the
// typesetter's output grows so deep that the page engine gives up on it.
export const TEX_DEPTH_LIMIT = 40;

export function tex_depth(tex: string): number {
  let depth = 0;
  let deepest = 0;
  for (const match of tex.matchAll(/\\\\|\\[{}]|\\(?:left|begin)\b|\\(?:right|end)\b|[{}]/g)) {
    const token = match[0];
    if (token === '\\\\' || token === '\\{' || token === '\\}') continue;
    if (token === '{' || token === '\\left' || token === '\\begin') deepest = Math.max(deepest, ++depth);
    else depth = Math.max(0, depth - 1);
  }
  return deepest;
}
