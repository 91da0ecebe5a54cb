// @vitest-environment jsdom
// Pieces, blocks and incremental updates: a document lexed a piece at a time renders as the whole text
// would, and a growing text keeps the pieces before its tail.
import { describe, expect, it } from 'vitest';
import { MarkdownDocument, plain_fragment, render_markdown } from './document';
import { lex, token_html } from './parse';
import { resolve_path } from './paths';
import { split_segments } from './segments';

const SECTION = (i: number) =>
  `## Section ${i}\n\nText with **bold** and a [ref][r] link ${i}.\n\n- item\n\n  continued item ${i}\n- second\n\n` +
  '```js\nlet a = 1;\n\nlet b = 2;\n```\n\n> quote\n\n$$\nx^2\n\n+ y\n$$\n\n<!-- a\n\ncomment -->\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n';

describe('pieces', () => {
  it('cut only where a new block starts and put the text back together', () => {
    const text = Array.from({ length: 60 }, (_, i) => SECTION(i)).join('') + '[r]: https://example.com\n';
    const segments = split_segments(text, 512);
    expect(segments.length).toBeGreaterThan(10);
    expect(segments.map((s) => s.text).join('')).toBe(text);
    for (const segment of segments.slice(1)) {
      expect(text.slice(0, segment.start).endsWith('\n\n')).toBe(true);
      expect(segment.text).toMatch(/^[^\s\->|*+\d]/);
      expect(segment.line).toBe(text.slice(0, segment.start).split('\n').length);
    }
  });

  it.each([
    ['an open code fence', '```\na\n\nb\n\nc\n```\n\nafter'],
    ['an open tilde fence', '~~~~\na\n\n~~~\nb\n~~~~\n\nafter'],
    ['display mathematics', '$$\na\n\nb\n$$\n\nafter'],
    ['an HTML comment', '<!--\na\n\nb\n-->\n\nafter'],
    ['a pre element', '<pre>\na\n\nb\n</pre>\n\nafter'],
    ['a list continued after a blank line', '- a\n\n  b\n\n- c\n\nafter'],
    ['an indented code block', '    a\n\n    b\n\nafter'],
  ])('never cut inside %s', (_name, text) => {
    const segments = split_segments(text, 1);
    expect(segments[segments.length - 1]!.text).toBe('after');
    expect(segments.length).toBe(2);
  });
});

describe('blocks', () => {
  it('render as the whole text would, piece by piece', async () => {
    const text = Array.from({ length: 40 }, (_, i) => SECTION(i)).join('') + '[r]: https://example.com/ref\n';
    const root = document.createElement('div');
    root.append(await render_markdown(text));
    const whole = document.createElement('div');
    whole.innerHTML = lex(text).map(token_html).join('');
    expect(root.querySelectorAll('h2').length).toBe(whole.querySelectorAll('h2').length);
    expect(root.querySelectorAll('li').length).toBe(whole.querySelectorAll('li').length);
    expect(root.querySelectorAll('pre').length).toBe(whole.querySelectorAll('pre').length);
    expect(root.querySelectorAll('table').length).toBe(whole.querySelectorAll('table').length);
    // References defined at the end resolve in every piece.
    expect([...root.querySelectorAll('a')].filter((a) => a.getAttribute('href') === 'https://example.com/ref').length).toBe(40);
  });

  it('carry their lines', () => {
    const model = new MarkdownDocument();
    const [segment] = model.update('# Title\n\nfirst\nsecond\n\n\n- a\n- b\n');
    expect(model.blocks(segment!).map((b) => [b.token.type, b.line, b.lines])).toEqual([
      ['heading', 1, 1],
      ['paragraph', 3, 2],
      ['list', 7, 2],
    ]);
  });

  it('keep the pieces before the tail of a growing text', () => {
    const model = new MarkdownDocument();
    const start = Array.from({ length: 100 }, (_, i) => SECTION(i)).join('');
    const before = model.update(start);
    const after = model.update(`${start}More text that streams in`);
    expect(before.length).toBeGreaterThan(3);
    expect(after.slice(0, -1)).toEqual(before.slice(0, -1));
    expect(after[after.length - 1]!.text.endsWith('streams in')).toBe(true);
    expect(after.map((s) => s.text).join('')).toBe(`${start}More text that streams in`);
  });

  it('re-key their blocks when a reference definition arrives', () => {
    const model = new MarkdownDocument();
    const [a] = model.update('see [x]\n');
    const key = model.blocks(a!)[0]!.key;
    const [b] = model.update('see [x]\n\n[x]: https://example.com\n');
    expect(model.blocks(b!)[0]!.key).not.toBe(key);
  });

  it('show as plain text with line breaks when they cannot be rendered', () => {
    const root = document.createElement('div');
    root.append(plain_fragment('a <b>\nc'));
    expect(root.innerHTML).toBe('<p>a &lt;b&gt;<br>c</p>');
  });
});

describe('paths of a document', () => {
  it.each([
    ['/home/me/notes/a.md', 'img/b.png', '/home/me/notes/img/b.png'],
    ['/home/me/notes/a.md', './b.md', '/home/me/notes/b.md'],
    ['/home/me/notes/a.md', '../../../../x.md', '/x.md'],
    ['/home/me/notes/a.md', '/etc/x.png', '/etc/x.png'],
    ['C:\\Users\\me\\a.md', 'img\\b.png', 'C:\\Users\\me\\img\\b.png'],
    ['C:\\Users\\me\\a.md', '..\\..\\..\\b.png', 'C:\\b.png'],
    ['C:/Users/me/a.md', 'b.png', 'C:/Users/me/b.png'],
    ['', 'b.png', 'b.png'],
  ])('%s + %s = %s', (document_path, path, expected) => {
    expect(resolve_path(document_path, path)).toBe(expected);
  });
});
