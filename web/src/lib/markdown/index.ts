// What the views take from the Markdown renderer besides its component (`Markdown.svelte`, loaded on first
// use by a dynamic import from a view's own chunk): the citation options, the plain-text fallback, the
// address rules, and the code highlighter that the rich editor's code blocks share.
export { CITATION_ATTRIBUTE, type Citations } from './enhance';
export { plain_fragment, render_markdown } from './document';
export { code_highlighter, language_name, load_language } from './highlight';
export { resolve_path } from './paths';
export { classify_image, classify_link, type ImageSource, type LinkTarget } from './sanitize';
