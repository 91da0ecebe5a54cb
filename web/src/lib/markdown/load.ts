// The Markdown component, loaded on first use (its chunk holds the reader, the sanitiser and the enhancers).
// Once it has loaded, a view that makes many renderers (a conversation's turns) takes it at once, instead of
// each drawing its text plain first and again as Markdown a moment later.
type MarkdownComponent = typeof import('./Markdown.svelte').default;

let loaded: MarkdownComponent | null = null;
let loading: Promise<MarkdownComponent> | null = null;

// The component when it has loaded, else null.
export function markdown_component(): MarkdownComponent | null {
  return loaded;
}

export function load_markdown_component(): Promise<MarkdownComponent> {
  loading ??= import('./Markdown.svelte').then((module) => (loaded = module.default));
  loading.catch(() => (loading = null));
  return loading;
}
