// Code highlighting with lowlight (highlight.js grammars): one instance for the whole interface, which the
// rich editor's code blocks take too. The core and each language are loaded on first use.
import type { LanguageFn } from 'highlight.js';
import type { Root, RootContent } from 'hast';

type Lowlight = ReturnType<typeof import('lowlight').createLowlight>;
type Grammar = () => Promise<{ default: LanguageFn }>;

const GRAMMARS: Record<string, Grammar> = {
  bash: () => import('highlight.js/lib/languages/bash'),
  c: () => import('highlight.js/lib/languages/c'),
  cpp: () => import('highlight.js/lib/languages/cpp'),
  csharp: () => import('highlight.js/lib/languages/csharp'),
  css: () => import('highlight.js/lib/languages/css'),
  diff: () => import('highlight.js/lib/languages/diff'),
  go: () => import('highlight.js/lib/languages/go'),
  ini: () => import('highlight.js/lib/languages/ini'),
  java: () => import('highlight.js/lib/languages/java'),
  javascript: () => import('highlight.js/lib/languages/javascript'),
  json: () => import('highlight.js/lib/languages/json'),
  kotlin: () => import('highlight.js/lib/languages/kotlin'),
  markdown: () => import('highlight.js/lib/languages/markdown'),
  php: () => import('highlight.js/lib/languages/php'),
  python: () => import('highlight.js/lib/languages/python'),
  ruby: () => import('highlight.js/lib/languages/ruby'),
  rust: () => import('highlight.js/lib/languages/rust'),
  sql: () => import('highlight.js/lib/languages/sql'),
  swift: () => import('highlight.js/lib/languages/swift'),
  typescript: () => import('highlight.js/lib/languages/typescript'),
  xml: () => import('highlight.js/lib/languages/xml'),
  yaml: () => import('highlight.js/lib/languages/yaml'),
};

const ALIASES: Record<string, string> = {
  sh: 'bash', shell: 'bash', zsh: 'bash', console: 'bash', h: 'c', 'c++': 'cpp', cc: 'cpp', cxx: 'cpp', hpp: 'cpp',
  cs: 'csharp', 'c#': 'csharp', patch: 'diff', golang: 'go', toml: 'ini', js: 'javascript', jsx: 'javascript',
  mjs: 'javascript', cjs: 'javascript', jsonc: 'json', json5: 'json', kt: 'kotlin', md: 'markdown', py: 'python',
  rb: 'ruby', rs: 'rust', ts: 'typescript', tsx: 'typescript', html: 'xml', htm: 'xml', xhtml: 'xml', svg: 'xml',
  yml: 'yaml',
};

// The grammar's name for a code block's language word, or null when none is offered.
export function language_name(word: string): string | null {
  const lower = word.trim().toLowerCase();
  const name = ALIASES[lower] ?? lower;
  return Object.hasOwn(GRAMMARS, name) ? name : null;
}

let core: Promise<Lowlight> | null = null;
let ready: Lowlight | null = null;
const loading = new Map<string, Promise<void>>();

export function code_highlighter(): Promise<Lowlight> {
  core ??= import('lowlight').then(({ createLowlight }) => (ready = createLowlight()));
  return core;
}

// Loads the grammar of `name` (a name `language_name` gave) into the shared instance.
export function load_language(name: string): Promise<void> {
  let job = loading.get(name);
  if (!job) {
    const grammar = GRAMMARS[name];
    job = grammar
      ? Promise.all([code_highlighter(), grammar()]).then(([lowlight, module]) => lowlight.register(name, module.default))
      : Promise.resolve();
    // A failed load may be tried again.
    job.catch(() => loading.delete(name));
    loading.set(name, job);
  }
  return job;
}

export function language_ready(name: string): boolean {
  return ready !== null && ready.registered(name);
}

function append_hast(parent: Node, nodes: RootContent[], doc: Document): void {
  for (const node of nodes) {
    if (node.type === 'text') {
      parent.appendChild(doc.createTextNode(node.value));
    } else if (node.type === 'element') {
      const span = doc.createElement('span');
      const names = node.properties['className'];
      if (Array.isArray(names)) span.className = names.filter((n) => typeof n === 'string' && n.startsWith('hljs')).join(' ');
      append_hast(span, node.children, doc);
      parent.appendChild(span);
    }
  }
}

// Highlights a code element's text in place when its grammar is loaded; returns whether it did.
export function highlight_element(code: Element, name: string): boolean {
  if (!ready || !ready.registered(name)) return false;
  const tree: Root = ready.highlight(name, code.textContent ?? '');
  const doc = code.ownerDocument;
  code.textContent = '';
  append_hast(code, tree.children, doc);
  code.classList.add('hljs');
  return true;
}
