// The reading-level reader: a page of its own, shown by the reading-levels panel in a frame sandboxed without
// "allow-same-origin". It has no bridge and calls no command; it waits for the first "nuv-fold-init" of its
// parent, checks it whole, and draws the document it carries at the requested level. It tells the parent
// when it is ready, when the level changes, when a link was clicked and when something failed.
import './reader.css';
import { read_init, type Init } from './check';
import { render, type View } from './render';
import { ERROR, INIT, LEVEL, LINK, READY } from '../views/library/reading_levels/messages';
import { from_parent, post_to_parent as post } from '../lib/sandboxed/parent';

const LEVEL_NAMES = ['Topic', 'Takeaway', 'Key', 'Brief', 'Full'] as const;
const LANG_OF: Record<string, string> = { zh: 'zh-CN', 'zh-Hant': 'zh-TW', en: 'en', ja: 'ja', ko: 'ko', es: 'es' };

function report(error: unknown): void {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);
  post({ type: ERROR, message });
}

window.addEventListener('error', (event) => report(event.error ?? event.message));
window.addEventListener('unhandledrejection', (event) => report(event.reason));

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  return node;
}

const PALETTE_PROPERTIES: Record<string, string> = {
  surface: '--surface',
  card: '--card',
  ink: '--ink',
  ink_2: '--ink-2',
  muted: '--muted',
  line: '--line',
  line_2: '--line-2',
  accent: '--accent',
  sans: '--sans',
  serif: '--serif',
};

function start(init: Init): void {
  const root = document.documentElement;
  root.lang = LANG_OF[init.ui] ?? 'en';
  root.dataset['theme'] = init.dark ? 'dark' : 'light';
  for (const [key, value] of Object.entries(init.palette)) {
    const property = PALETTE_PROPERTIES[key];
    if (property && typeof value === 'string') root.style.setProperty(property, value);
  }
  document.title = init.document.meta.title;
  location.hash = `level=${encodeURIComponent(LEVEL_NAMES[init.level]!)}`;

  const labels = init.labels;
  const view: View = { level: init.level, map: false };
  const shell = el('div', 'reader');
  const bar = el('div', 'bar');
  const tabs = el('div', 'levels');
  tabs.setAttribute('role', 'group');
  tabs.setAttribute('aria-label', labels.levels);
  const buttons: { button: HTMLButtonElement; level: number; map: boolean }[] = [];
  const choices: [string, number, boolean][] = [
    [labels.level_4, 4, false],
    [labels.level_3, 3, false],
    [labels.level_2, 2, false],
    [labels.level_1, 1, false],
    [labels.level_0, 0, false],
    [labels.map, 0, true],
  ];
  for (const [label, level, map] of choices) {
    const button = el('button', 'level');
    button.type = 'button';
    button.textContent = label;
    button.addEventListener('click', () => choose(level, map));
    tabs.append(button);
    buttons.push({ button, level, map });
  }
  const help = el('button', 'help');
  help.type = 'button';
  help.textContent = '?';
  const help_label = init.controls_label || (init.ui === 'zh' ? '阅读操作说明' : 'Reading controls');
  help.setAttribute('aria-label', help_label);
  help.title = help_label;
  help.setAttribute('aria-expanded', 'false');
  const hint = el('div', 'hint');
  hint.id = 'reader-hint';
  hint.setAttribute('role', 'note');
  hint.textContent = labels.hint;
  hint.hidden = true;
  help.setAttribute('aria-controls', hint.id);
  const show_hint = (shown: boolean) => {
    hint.hidden = !shown;
    help.setAttribute('aria-expanded', String(shown));
  };
  help.addEventListener('click', (event) => {
    event.stopPropagation();
    show_hint(hint.hidden);
  });
  document.addEventListener('click', (event) => {
    if (!hint.hidden && !hint.contains(event.target as Node)) show_hint(false);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !hint.hidden) {
      show_hint(false);
      help.focus();
    }
  });
  bar.append(tabs, help);
  const content = el('main', 'content');
  content.setAttribute('aria-label', init.document.meta.title);
  shell.append(bar, hint, content);
  document.body.replaceChildren(shell);

  function draw(): void {
    for (const { button, level, map } of buttons) button.setAttribute('aria-pressed', String(level === view.level && map === view.map));
    content.replaceChildren(render(init.document, view, labels));
    content.scrollTop = 0;
  }

  function choose(level: number, map: boolean): void {
    const changed = level !== view.level;
    if (!changed && map === view.map) return;
    view.level = level;
    view.map = map;
    location.hash = `level=${encodeURIComponent(LEVEL_NAMES[level]!)}`;
    draw();
    if (changed) post({ type: LEVEL, level });
  }

  // Links open outside: the parent is told, the frame never navigates.
  content.addEventListener('click', (event) => {
    const link = (event.target as Element | null)?.closest('a');
    if (!link) return;
    const href = link.getAttribute('href') ?? '';
    if (href.startsWith('#')) return;
    event.preventDefault();
    if (href !== '') post({ type: LINK, href });
  });

  draw();
  post({ type: READY });
}

let started = false;
window.addEventListener('message', (event: MessageEvent) => {
  if (started || !from_parent(event)) return;
  const data: unknown = event.data;
  if (data === null || typeof data !== 'object' || (data as { type?: unknown }).type !== INIT) return;
  started = true;
  try {
    start(read_init(data, (property, value) => CSS.supports(property, value)));
  } catch (error) {
    report(error);
  }
});
