// @vitest-environment jsdom
// The reader on what real documents hold: HTML blocks around Markdown, linked badges, brackets, link
// definitions, footnotes, addresses, and text nested past what a page can show.
import { describe, expect, it } from 'vitest';
import { MarkdownDocument, render_block, render_markdown } from './document';
import { MATH_PENDING_ATTRIBUTE, typeset_pending } from './enhance';
import type { TexDelimiters } from './parse';
import { load_math } from './math';
import { split_segments } from './segments';

async function render(text: string, tex: TexDelimiters = 'dollars'): Promise<HTMLDivElement> {
  const root = document.createElement('div');
  root.append(await render_markdown(text, {}, tex));
  return root;
}

describe('HTML blocks that wrap Markdown', () => {
  it.each([
    ['details', '<details>\n<summary>More</summary>\n\nHidden *text*.\n\n</details>\n\nAfter.', 'details > p > em'],
    ['a centred div', '<div align="center">\n\n**Bold** [link](https://x.example)\n\n</div>', 'div[align="center"] > p > strong'],
    ['a table laid out by hand', '<table>\n<tr>\n<td>\n\n- item\n\n</td>\n</tr>\n</table>', 'table td > ul > li'],
  ])('hold the Markdown inside %s', async (_name, text, selector) => {
    const root = await render(text);
    expect(root.querySelector(selector)).not.toBeNull();
    if (text.includes('summary')) expect(root.querySelector('details > summary')?.textContent).toBe('More');
    if (text.includes('After.')) expect(root.querySelector('details')?.textContent).not.toContain('After.');
  });

  it('keep a long wrapped part in one piece', () => {
    const text = `<details>\n<summary>Long</summary>\n\n${'Paragraph of text.\n\n'.repeat(600)}</details>\n\nAfter.\n`;
    const pieces = split_segments(text, 512);
    expect(pieces[0]!.text).toContain('</details>');
  });
});

describe('a linked remote image', () => {
  it('goes where its link goes', async () => {
    const root = await render('[![build](https://img.example/badge.svg)](https://ci.example/page)');
    const links = [...root.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['https://ci.example/page']);
    expect(links[0]!.querySelector('.md-remote-image')?.textContent).toBe('build');
  });
});

describe('brackets and mathematics', () => {
  it.each([
    ['the tag \\[zvbi\\] in the subject', 'the tag [zvbi] in the subject'],
    ['| `E\\[foo\\]` | E\\[foo="bar"\\] |\n|---|---|\n| a | b |', 'E[foo="bar"]'],
  ])('keep CommonMark escapes in a document: %s', async (text, shown) => {
    const root = await render(text);
    expect(root.querySelector('[data-nuv-math]')).toBeNull();
    expect(root.textContent).toContain(shown);
  });

  it('take \\[…\\] as mathematics in an answer', async () => {
    const root = await render('Then \\[x^2\\] holds.', 'all');
    expect(root.querySelector('[data-nuv-math]')).not.toBeNull();
  });

  it('take $…$ and $$…$$ in both', async () => {
    for (const tex of ['dollars', 'all'] as const) {
      const root = await render('Inline $a_1$.\n\n$$\nx^2\n$$', tex);
      expect(root.querySelectorAll('[data-nuv-math]').length).toBe(2);
    }
  });
});

describe('link definitions', () => {
  it.each([
    ['in a fenced code block', '```\n[foo]: /url\n```\n\n[foo]'],
    ['on a paragraph continuation line', 'Foo\n[foo]: /url\n\n[foo]'],
    ['indented as code', '    [foo]: /url\n\n[foo]'],
  ])('define nothing %s', async (_name, text) => {
    const root = await render(text);
    expect([...root.querySelectorAll('a')].filter((a) => a.getAttribute('href') === '/url')).toEqual([]);
  });

  it('keep a title written on the next line', async () => {
    const root = await render('[bar]: /bar-url\n  "the bar"\n\n[bar]');
    expect(root.querySelector('a')?.getAttribute('title')).toBe('the bar');
  });

  it('of one document do not reach another', async () => {
    await render('   [foo]: \n      /url  \n           "the title"  \n\n[foo]');
    const root = await render('[foo]\n');
    expect(root.querySelector('a')).toBeNull();
  });

  it('reach every piece of a long document', async () => {
    const text = `[a]\n\n${'Text.\n\n'.repeat(2000)}[a]: https://a.example\n  "title"\n`;
    const root = await render(text);
    expect(root.querySelector('a')?.getAttribute('title')).toBe('title');
  });
});

describe('footnotes, addresses and escapes', () => {
  it('render a footnote mark and its note', async () => {
    const root = await render('Text[^1] and[^n].\n\n[^1]: The *note*.\n\n    More of it.\n\n[^n]: Other.');
    expect([...root.querySelectorAll('sup > a')].map((a) => a.getAttribute('href'))).toEqual(['#fn-1', '#fn-n']);
    const note = root.querySelector('[data-nuv-footnote="1"]')!;
    expect(note.querySelector('em')?.textContent).toBe('note');
    expect(note.textContent).toContain('More of it.');
    expect(root.querySelector('[data-nuv-footnote="n"]')?.textContent).toContain('Other.');
  });

  it.each([
    ['请联系 me@example.com。', 'mailto:me@example.com'],
    ['at https://x.example/a.', 'https://x.example/a'],
  ])('link the address in %s', async (text, href) => {
    const root = await render(text);
    expect(root.querySelector('a')?.href).toBe(href);
  });

  it.each(['run install.sh, unpack archive.zip, read notes.md and setup.py', 'the `model.id` field', 'model.id and config.json'])(
    'link no file name: %s',
    async (text) => {
      for (const tex of ['dollars', 'all'] as const) expect((await render(text, tex)).querySelector('a')).toBeNull();
    },
  );

  it('show an escaped bracket after an exclamation mark as written', async () => {
    expect((await render('!\\[foo]\n\n[foo]: /url "title"')).textContent?.trim()).toBe('![foo]');
  });
});

describe('text nested past what a page can show', () => {
  it('shows a formula nested too deep as its source, with a note, and the rest', async () => {
    await load_math();
    const deep = `${'\\sqrt{'.repeat(150)}x${'}'.repeat(150)}`;
    const root = await render(`Before $${deep}$ after.\n\nNext *paragraph*.`);
    expect(root.querySelector('[data-nuv-math-error]')?.textContent).toContain('\\sqrt{\\sqrt{');
    expect(root.querySelector('.md-notice')).not.toBeNull();
    expect(root.querySelector('.katex')).toBeNull();
    expect(root.querySelector('em')?.textContent).toBe('paragraph');
  });

  it('shows block quotes nested thousands deep as text, with a note, and the rest', async () => {
    const root = await render(`${'>'.repeat(3000)} deep\n\n${'Text.\n\n'.repeat(800)}After *this*.\n`);
    expect(root.querySelector('.md-notice')).not.toBeNull();
    expect(root.querySelectorAll('blockquote').length).toBe(0);
    expect(root.querySelector('em')?.textContent).toBe('this');
  });
});

describe('mathematics typeset later', () => {
  it('waits as its TeX, kept apart from blocks typeset at once, until typeset one formula at a time', async () => {
    await load_math();
    const doc = new MarkdownDocument('dollars');
    const [segment] = doc.update('Inline $x^2$ and\n\n$$\\frac{a}{b}$$\n');
    const blocks = doc.blocks(segment!);
    const root = document.createElement('div');
    for (const block of blocks) root.append(await render_block(block, { defer_math: true }));
    const waiting = [...root.querySelectorAll(`[${MATH_PENDING_ATTRIBUTE}]`)];
    expect(waiting.map((e) => e.textContent)).toEqual(['x^2', '\\frac{a}{b}']);
    expect(root.querySelector('.katex')).toBeNull();
    // The same blocks rendered for typesetting at once are typeset: the waiting copies are cached apart.
    const now = document.createElement('div');
    for (const block of blocks) now.append(await render_block(block));
    expect(now.querySelectorAll('.katex').length).toBe(2);
    expect(now.querySelector(`[${MATH_PENDING_ATTRIBUTE}]`)).toBeNull();
    expect(typeset_pending(waiting[0]!)).toBe(true);
    expect(typeset_pending(waiting[0]!)).toBe(false);
    expect(waiting[0]!.querySelector('.katex')).not.toBeNull();
    expect(root.querySelector('.katex-display')).toBeNull();
  });
});
