// Mathematics typeset with KaTeX, loaded (with its style sheet and fonts) on first use.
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

// Typesets the TeX text of `element` in place; a formula KaTeX cannot read shows as its source.
export function typeset(element: Element, display: boolean): boolean {
  if (!katex) return false;
  const tex = element.textContent ?? '';
  const target = element as HTMLElement;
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
