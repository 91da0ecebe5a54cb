// The editor's read/write road on real Markdown that nobody in this project wrote: every *.md file under
// web/node_modules (READMEs, changelogs and documentation of the installed packages).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { JSONContent } from '@tiptap/core';
import { check_fidelity, compare_holds } from './fidelity';
import { normalise, parse_document, write_document } from './markdown';

const root = join(__dirname, '../../../../node_modules');

function markdown_files(dir: string, found: string[] = []): string[] {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) markdown_files(path, found);
    else if (entry.isFile() && /\.md$/i.test(entry.name)) found.push(path);
  }
  return found;
}

// The smallest text of each fault the editor had: read and written back unedited, with a word added to its
// first paragraph and with every block edited, it keeps what it holds; written anew whole (normal form), it
// still holds every link, image, code, footnote, entity, formula and definition.
const FAULTS: [string, string][] = [
  ['a tight numbered list with marks', '1. Run `npm ci`.\n2. See *em* and [docs](u)\n   on two lines.\n'],
  ['numbered items inside a bullet', '- a\n  1. Run `x` [y](z)\n  2. two\n'],
  ['a fence indented in a numbered item', '1. step\n\n    ```sh\n    cmd\n    ```\n\n2. next\n'],
  ['a top-level fence with a leading space', 'Text.\n\n ```js\n x = 1\n ```\n'],
  ['a linked badge', '[![badge](https://img.example/b.svg)](https://page.example)\n'],
  ['an image and text in one link', 'See [![a](i.png) text](u) here.\n'],
  ['linked raw HTML', '[<img alt="npm" src="https://img.example/n.svg">](https://npm.example)\n'],
  ['a repeated definition', '[a] and [b]\n\n[a]: https://one.example\n[a]: https://two.example\n[b]: https://b.example\n'],
  ['the comment idiom', '[//]: <> (a comment)\n\nText.\n'],
  ['mixed line ends', 'First\r\nline.\n\nSecond\r\n\r\n- a\n- b\r\n'],
  ['named entities', 'A &copy; 2024 &nbsp;&mdash; &quot;x&quot; &#169; &amp; &lt;\n'],
  ['mathematics', 'Inline $a_1$ and $\\pi r^2$.\n\n$$\n\\frac{a_1}{b}\n$$\n'],
  ['a longer fence', '````md\n```js\nx\n```\n````\n'],
  ['destinations with spaces', '[a](<my note.md>) ![i](<my pic.png>) [b][d]\n\n[d]: <b c.md>\n'],
  ['footnotes', 'Text[^1] and more[^note].\n\n[^1]: The note.\n[^note]: Another.\n'],
  ['autolinks', '<https://x.example> and <me@mail.example>, https://bare.example.\n'],
  ['code spans with spaces at their ends', 'Use `cssSelector ` and `` ` ``.\n'],
];

describe('the faults of real documents, each in a line', () => {
  it.each(FAULTS)('%s: kept unedited, with a word, every block edited', (_name, text) => {
    expect(parse_document(text).refused).toBeNull();
    expect(check_fidelity(text)).toEqual({ a: null, b: null, c: null });
  });

  // (As when the edit cannot be made in a block's own text: link definitions are kept as they stand.)
  it.each(FAULTS)('%s: its content survives the normal form', (_name, text) => {
    const definitions = parse_document(text).blocks.filter((b) => b.nodes.length === 0 && b.raw).map((b) => b.source);
    expect(compare_holds(text, [normalise(text), ...definitions].join('\n\n'))).toBeNull();
  });

  it.each([
    ['the numbered item reads its marks', '1. Run `npm ci` and *see*.\n', ['code', 'italic']],
    ['the linked badge keeps its link', '[![b](https://i.example/b.svg)](https://page.example)\n', ['image:https://page.example']],
    ['the fence in a list item is code', '1. step\n\n    ```sh\n    cmd\n    ```\n', ['codeBlock']],
    ['the entity stands as written', 'a &copy; b\n', ['entity:&copy;']],
    ['the formula stands as written', 'x $a_1$ y\n', ['mathInline:$a_1$']],
    ['the footnote mark stands as written', 'x[^1]\n\n[^1]: n\n', ['footnoteMark:[^1]']],
  ])('%s', (_name, text, wanted) => {
    const found: string[] = [];
    const walk = (node: JSONContent) => {
      for (const mark of node.marks ?? []) found.push(mark.type);
      if (node.type === 'image') found.push(`image:${String(node.attrs?.['href'])}`);
      if (node.type === 'codeBlock') found.push('codeBlock');
      if (['entity', 'mathInline', 'footnoteMark'].includes(node.type ?? '')) found.push(`${node.type}:${String(node.attrs?.['raw'])}`);
      node.content?.forEach(walk);
    };
    walk(parse_document(text).content);
    expect(found).toEqual(expect.arrayContaining(wanted));
  });

  it('saves nothing new when an edit is undone', () => {
    const text = '# T\r\n\r\n[x][]\n\n[x]: https://x.example\n[x]: https://dup.example\n\nEnd.\n';
    const parsed = parse_document(text);
    const edited = structuredClone(parsed.content);
    edited.content![1]!.content!.push({ type: 'text', text: ' more' });
    expect(write_document(parsed, edited)).not.toBe(text);
    expect(write_document(parsed, structuredClone(parsed.content))).toBe(text);
  });

  it('gives text nested past what the reader follows to the source view', () => {
    expect(parse_document(`${'>'.repeat(5000)} deep\n`).refused).toBe('nesting');
  });
});

describe('real Markdown through the editor', () => {
  it('keeps every file of web/node_modules as written: unedited, one word added, every block edited', () => {
    const files = statSync(root, { throwIfNoEntry: false }) ? markdown_files(root).sort() : [];
    expect(files.length, 'the npm packages of web/ are installed').toBeGreaterThan(100);
    const failures: Record<'a' | 'b' | 'c', string[]> = { a: [], b: [], c: [] };
    let checked = 0;
    let refused = 0;
    for (const file of files) {
      const bytes = readFileSync(file);
      let text: string;
      try {
        text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      } catch {
        continue;
      }
      // TextDecoder drops a byte-order mark: the editor is given it as the file holds it.
      if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) text = `\uFEFF${text}`;
      checked += 1;
      const result = check_fidelity(text);
      if (result.refused) refused += 1;
      for (const key of ['a', 'b', 'c'] as const) if (result[key]) failures[key].push(`${relative(root, file)}: ${result[key]}`);
    }
    console.log(
      `fidelity over ${checked} Markdown files of web/node_modules: ` +
        `(a) unedited ${checked - failures.a.length} kept, ${failures.a.length} changed; ` +
        `(b) one word ${checked - failures.b.length} exact, ${failures.b.length} wrong; ` +
        `(c) every block edited ${checked - failures.c.length} whole, ${failures.c.length} lost content; ` +
        `${refused} given to the source view`,
    );
    for (const key of ['a', 'b', 'c'] as const) for (const line of failures[key]) console.log(`(${key}) ${line}`);
    expect(failures).toEqual({ a: [], b: [], c: [] });
    // Real documents are for the rich view: a refusal is for text the reader cannot follow.
    expect(refused).toBe(0);
  }, 600_000);
});
