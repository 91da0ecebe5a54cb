// Mathematics typeset with KaTeX, loaded (with its style sheet and fonts) on first use.
import { get } from 'svelte/store';
import { t } from '../i18n';
import { TEX_DEPTH_LIMIT, tex_depth } from './tex';

type Katex = typeof import('katex').default;

let loading: Promise<Katex> | null = null;
let katex: Katex | null = null;

export function load_math(): Promise<Katex> {
  loading ??= Promise.all([import('katex'), import('katex/dist/katex.min.css')]).then(([module]) => (katex = module.default));
  loading.catch(() => (loading = null));
  return loading;
}

export function math_ready(): boolean {
  return katex !== null;
}

// Formulas longer than this are shown as their source, as are those nested deeper than the limit: the
// typesetter's output for them is more than the page engine can lay out.
export const TEX_LENGTH_LIMIT = 20_000;

// Typesets the TeX text of `element` in place; a formula KaTeX cannot read shows as its source.
export function typeset(element: Element, display: boolean): boolean {
  if (!katex) return false;
  const tex = element.textContent ?? '';
  const target = element as HTMLElement;
  if (tex.length > TEX_LENGTH_LIMIT || tex_depth(tex) > TEX_DEPTH_LIMIT) {
    target.textContent = display ? `$$${tex}$$` : `$${tex}$`;
    target.setAttribute('data-nuv-math-error', '');
    target.title = get(t)('公式嵌套过深，按原文显示');
    const note = target.ownerDocument.createElement('span');
    note.className = 'md-notice';
    note.textContent = get(t)('公式嵌套过深，按原文显示');
    target.after(note);
    return true;
  }
  try {
    target.textContent = '';
    katex.render(tex, target, {
      displayMode: display,
      throwOnError: true,
      trust: false,
      strict: 'ignore',
      output: 'htmlAndMathml',
      maxExpand: 1000,
      maxSize: 50,
    });
  } catch {
    target.textContent = display ? `$$${tex}$$` : `$${tex}$`;
    target.setAttribute('data-nuv-math-error', '');
  }
  return true;
}
