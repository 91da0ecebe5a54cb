import { describe, expect, it } from 'vitest';
import { getSchema, type JSONContent } from '@tiptap/core';
import { Node } from '@tiptap/pm/model';
import { editor_extensions } from './extensions';
import { normalise, parse_document, round_trip, split_document, write_document, write_document_at } from './markdown';

// Text opened in the editor and written back without an edit comes back byte for byte, whatever its form.
const KEPT: [string, string][] = [
  ['headings and emphasis', '# Title\n\n## Two\n\nSome *em*, _em_, **strong**, __strong__ and ~~gone~~.\n'],
  ['setext heading', 'Setext\n======\n\ntext'],
  ['bullet lists, nested', '- a\n- b\n  - c\n* star\n'],
  ['ordered lists from 3', '3. three\n4. four\n   1. nested'],
  ['task lists, nested', '- [ ] todo\n- [x] done\n  - [ ] inner'],
  ['numbered inside bullets inside numbered', '1. one\n   - a\n   - b\n     1. deep\n     2. deeper\n2. two\n'],
  ['table with alignment', 'para\n\n| a | b |\n| :-- | --: |\n| 1 | 2 |\n\npara'],
  ['fenced code, backticks and tildes', '```js\nconst x = 1;\n\n\n\nx;\n```\n\n~~~\nplain\n~~~'],
  ['indented code', '    indented code\n    more'],
  ['inline code', 'Inline `code` and ``a ` b``.'],
  ['links inline, titled, bare, angle, reference', '[a](https://a.example "t") https://bare.example <https://angle.example> [r][1]\n\n[1]: https://ref.example'],
  ['images', '![alt](images/a.png "title") ![x](<with space.png>)'],
  ['an image alone between blocks', '# Figure\n\n![red box](red.png)\n\n```\ncode\n```\n\n![last](b.png "t")'],
  ['block quote with a list', '> quote\n>\n> - list in quote'],
  ['thematic breaks', '***\n\n---\n\n___'],
  ['hard breaks', 'a  \nb\\\nc'],
  ['raw HTML, block and inline', '<div align="center">\n  <b>html</b>\n</div>\n\na <span class="x">b</span> c<br>d\n\n<!-- comment -->'],
  ['escapes and entities', '\\# not a heading, 2 * 3 * 4, a_b_c, [not a link], &amp; &copy;'],
  ['extra blank lines', 'text\n\n\n\nmore\n\n\n'],
  ['front matter of a note', '---\nnuv_note: 1\nquestion: "为什么？"\n---\n\n# 笔记\n\n正文。\n'],
  ['byte-order mark and CRLF', '\uFEFF# Bom\r\n\r\n- a\r\n- b\r\n'],
  ['leading blank lines', '\n\n# Late start'],
  ['mathematics as text', 'Inline $x^2$ and\n\n$$\n\\int_0^1 x\\,dx\n$$'],
  ['Chinese text', '# 中文标题\n\n中文段落，带**粗体**。'],
  ['empty', ''],
  ['only front matter', '---\na: 1\n---\n'],
];

// What the writer makes of each construct when it writes a block anew (an edited block): its normal form.
const NORMAL: [string, string, string][] = [
  ['emphasis with underscores', '_em_ and __strong__', '*em* and **strong**'],
  ['star bullets', '* a\n* b', '- a\n- b'],
  ['setext heading', 'Title\n=====', '# Title'],
  ['table cells padded', '| a | b |\n| :-- | --: |\n| 1 | 2 |', '| a   | b   |\n| :--- | ---: |\n| 1   | 2   |'],
  ['tilde fence', '~~~\ncode\n~~~', '```\ncode\n```'],
  ['indented code', '    code', '```\ncode\n```'],
  ['backslash hard break', 'a\\\nb', 'a  \nb'],
  ['reference link', '[a][1]\n\n[1]: https://x.example', '[a](https://x.example)'],
  ['angle autolink kept in its form', '<https://angle.example> and <me@mail.example>', '<https://angle.example> and <me@mail.example>'],
  ['address in full kept in its form', '[https://full.example](https://full.example)', '[https://full.example](https://full.example)'],
  ['bare address and mail address', 'https://bare.example and a@b.example', 'https://bare.example and a@b.example'],
  ['literal marks escaped', '2 * 3 and a_b and [x]', '2 \\* 3 and a\\_b and \\[x\\]'],
  ['escaped heading mark stays escaped', '\\# no', '\\# no'],
  ['escaped list marks stay escaped', '\\- no\n\n1\\. no\n\n\\> no', '\\- no\n\n1\\. no\n\n&gt; no'],
  ['raw HTML kept', '<div>x</div>\n\na<br>b', '<div>x</div>\n\na<br>b'],
  ['task list', '- [ ] a\n- [x] b', '- [ ] a\n- [x] b'],
  ['numbered list nested three deep', '1. one\n   - a\n     1. deep\n2. two', '1. one\n   - a\n     1. deep\n2. two'],
  ['headings', '# 1\n\n### 3', '# 1\n\n### 3'],
  ['image', '![alt](a.png "t")', '![alt](a.png "t")'],
  ['link with title', '[a](https://x.example "t")', '[a](https://x.example "t")'],
];

describe('the Markdown round trip', () => {
  it.each(KEPT)('keeps %s byte for byte', (_name, text) => {
    expect(round_trip(text)).toBe(text);
  });

  // Content the editor's document does not accept makes it refuse every later change.
  it.each(KEPT)('reads %s as content the editor accepts', (_name, text) => {
    const schema = getSchema(editor_extensions(async () => null));
    expect(() => Node.fromJSON(schema, parse_document(text).content).check()).not.toThrow();
  });

  it('reads a long document a piece at a time as it reads its parts, and keeps it byte for byte', () => {
    // Everything that may stand between other blocks, many times over: the document is cut into pieces.
    // (Each copy names its link definition apart: a repeated one is no block of its own.)
    const parts = KEPT.filter(([name]) => !/front matter|byte-order|leading blank|empty/.test(name)).map(([, text]) => text.replace(/\n+$/, ''));
    const copies = Array.from({ length: 24 }, (_, copy) => parts.map((part) => part.replaceAll('[1]', `[${copy}]`)));
    const long = copies.map((copy) => copy.join('\n\n')).join('\n\n') + '\n';
    expect(long.length).toBeGreaterThan(4 * 4096);
    expect(round_trip(long)).toBe(long);
    const whole = parse_document(long).content.content!;
    const separately = copies.flatMap((copy) => copy.flatMap((part) => parse_document(part).content.content!));
    expect(JSON.stringify(whole)).toBe(JSON.stringify(separately));
  });

  it.each(NORMAL)('writes %s anew in its normal form', (_name, text, normal) => {
    expect(normalise(text)).toBe(normal);
    // The normal form is stable and means the same.
    expect(normalise(normal)).toBe(normal);
    expect(JSON.stringify(parse_document(normal).content)).toBe(JSON.stringify(parse_document(text).content));
  });
});

// Each list as its kind and, per item, its text and the lists inside it.
type Outline = (string | Outline)[];
function outline(node: JSONContent): Outline {
  if (node.type === 'paragraph') return [(node.content ?? []).map((t) => t.text ?? '').join('')];
  const lists = (node.content ?? []).filter((child) => /List$/.test(child.type ?? ''));
  if (/List$/.test(node.type ?? '')) return [node.type!, ...(node.content ?? []).map(outline)];
  return [...(node.content ?? []).filter((child) => child.type === 'paragraph').flatMap(outline), ...lists.map(outline)];
}

describe('nested lists', () => {
  it.each([
    ['numbered in bullets in numbered', '1. one\n   - a\n   - b\n     1. deep\n     2. deeper\n2. two', ['orderedList', ['one', ['bulletList', ['a'], ['b', ['orderedList', ['deep'], ['deeper']]]]], ['two']]],
    ['bullets in numbered in bullets', '- a\n  1. one\n     - deep\n- b', ['bulletList', ['a', ['orderedList', ['one', ['bulletList', ['deep']]]]], ['b']]],
    ['numbered in numbered', '1. one\n   1. inner\n2. two', ['orderedList', ['one', ['orderedList', ['inner']]], ['two']]],
  ])('keep their nesting: %s', (_name, text, expected) => {
    const list = parse_document(text).content.content![0]!;
    expect(outline(list)).toEqual(expected);
    // Written anew (as after an edit), they read back the same.
    expect(outline(parse_document(normalise(text)).content.content![0]!)).toEqual(expected);
  });
});

function paragraph(text: string): JSONContent {
  return { type: 'paragraph', content: [{ type: 'text', text }] };
}

describe('writing an edited document', () => {
  const text = '* one\n* two\n\n\nA _first_ paragraph.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nLast  \nline.\n';

  it('keeps the blocks that were not edited and writes only the edited one anew', () => {
    const parsed = parse_document(text);
    const nodes = [...(parsed.content.content ?? [])];
    nodes[1] = paragraph('A *changed* paragraph.'.replace(/\*/g, ''));
    const out = write_document(parsed, { type: 'doc', content: nodes });
    expect(out).toBe('* one\n* two\n\n\nA changed paragraph.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nLast  \nline.\n');
  });

  it('keeps the spacing of untouched neighbours around an inserted block', () => {
    const parsed = parse_document(text);
    const nodes = [...(parsed.content.content ?? [])];
    nodes.splice(2, 0, { type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'New' }] });
    const out = write_document(parsed, { type: 'doc', content: nodes });
    expect(out).toBe('* one\n* two\n\n\nA _first_ paragraph.\n\n## New\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nLast  \nline.\n');
  });

  it('drops a deleted block and keeps link definitions that other blocks need', () => {
    const source = 'See [docs][d].\n\n[d]: https://docs.example\n\nRemove me.\n\nEnd.';
    const parsed = parse_document(source);
    const nodes = (parsed.content.content ?? []).filter((n) => JSON.stringify(n).indexOf('Remove me') < 0);
    expect(write_document(parsed, { type: 'doc', content: nodes })).toBe('See [docs][d].\n\n[d]: https://docs.example\n\nEnd.');
  });

  it('writes an edited line that would read as another block escaped', () => {
    const parsed = parse_document('x');
    const lines = ['# not a heading', '- not a list', '1. not a list', '> not a quote', '```not a fence', '---'];
    const out = write_document(parsed, { type: 'doc', content: lines.map(paragraph) });
    expect(out.split('\n\n').slice(0, 3)).toEqual(['\\# not a heading', '\\- not a list', '1\\. not a list']);
    const back = parse_document(out).content.content ?? [];
    expect(back.map((n) => n.type)).toEqual(lines.map(() => 'paragraph'));
    expect(back.map((n) => n.content?.[0]?.text)).toEqual(lines);
  });

  // A link whose text is its address is written bare only where it reads back as the same link.
  it.each([
    ['before a letter', [{ type: 'text', text: 'x' }], '[https://y.example](https://y.example)x'],
    ['before an image', [{ type: 'image', attrs: { src: 'r.png', alt: 'b' } }], '[https://y.example](https://y.example)![b](r.png)'],
    ['before a full stop', [{ type: 'text', text: '.' }], 'https://y.example.'],
    ['before a space', [{ type: 'text', text: ' and more' }], 'https://y.example and more'],
  ] as [string, JSONContent[], string][])('writes a link whose text is its address %s so that it reads back', (_name, after, written) => {
    const link: JSONContent = { type: 'text', text: 'https://y.example', marks: [{ type: 'link', attrs: { href: 'https://y.example' } }] };
    const out = write_document(parse_document('x'), { type: 'doc', content: [{ type: 'paragraph', content: [link, ...after] }] });
    expect(out).toBe(written);
    const back = parse_document(out).content.content?.[0]?.content ?? [];
    expect(back[0]?.marks?.[0]?.attrs?.['href']).toBe('https://y.example');
    expect(back[0]?.text).toBe('https://y.example');
  });

  it('keeps the front matter, the byte-order mark and CRLF line ends of a note when its body is edited', () => {
    const note = '\uFEFF---\r\nnuv_note: 1\r\n---\r\n\r\nOld.\r\n';
    const parsed = parse_document(note);
    expect(write_document(parsed, { type: 'doc', content: [paragraph('New.')] })).toBe('\uFEFF---\r\nnuv_note: 1\r\n---\r\n\r\nNew.\r\n');
  });

  it('writes an emptied document as its front matter alone', () => {
    const parsed = parse_document('---\na: 1\n---\n\ntext\n');
    expect(write_document(parsed, { type: 'doc', content: [{ type: 'paragraph' }] })).toBe('---\na: 1\n---\n\n');
  });
});

describe('the outer shape of a text', () => {
  it.each([
    ['mixed line ends are written as LF', 'a\r\nb\nc', false],
    ['CRLF throughout stays CRLF', 'a\r\nb\r\n', true],
  ])('%s', (_name, text, crlf) => {
    expect(split_document(text).shape.crlf).toBe(crlf);
  });

  it('ends a document begun from nothing with a line end', () => {
    const parsed = parse_document('');
    expect(write_document(parsed, { type: 'doc', content: [paragraph('First.')] })).toBe('First.\n');
  });

  it('does not take a thematic break at the start for front matter when it never closes', () => {
    expect(split_document('---\n\ntext').shape.front_matter).toBe('');
  });
});

describe('reading long documents', () => {
  // The readers of tables and task lists look only at the lines their block can take.
  it.each([
    ['a task list then a paragraph', '- [ ] a\n  - [x] nested\n- [x] b\n\nAfter.', ['taskList', 'paragraph']],
    ['a task list then a bullet list', '- [ ] a\n\n- plain', ['taskList', 'bulletList']],
    ['a task list then a heading', '- [x] done\n# Next', ['taskList', 'heading']],
    ['a table then a task list', '| a |\n|---|\n| 1 |\n\n- [ ] t', ['table', 'taskList']],
    ['a paragraph then a table', 'Text\n\n| a | b |\n| - | - |\n| 1 | 2 |', ['paragraph', 'table']],
  ])('%s', (_name, text, types) => {
    expect((parse_document(text).content.content ?? []).map((n) => n.type)).toEqual(types);
    expect(round_trip(text)).toBe(text);
  });

  it('keeps a long document of many blocks whole', () => {
    const parts = Array.from({ length: 400 }, (_, i) => `## ${i}\n\nText ${i}.\n\n- [ ] t${i}\n\n| a |\n|---|\n| ${i} |`);
    const text = parts.join('\n\n') + '\n';
    const parsed = parse_document(text);
    expect(parsed.blocks.length).toBe(1600);
    expect(write_document(parsed, parsed.content)).toBe(text);
  });
});

describe('the caret in the written text', () => {
  const edited = (text: string, node: number, replacement: string): JSONContent => {
    const content = structuredClone(parse_document(text).content);
    content.content![node] = { type: 'paragraph', content: [{ type: 'text', text: replacement }] };
    return content;
  };
  it.each<[string, string, number, string, string, string, JSONContent | null]>([
    ['in a block left as read', '# Title\n\nFirst para.\n\nSecond para here.\n', 2, 'Second', ' para here.', ' para here.', null],
    ['at the start of a block', '# A\n\nB text\n', 1, '', 'B text', 'B text', null],
    ['inside a list', '- one\n- two three\n', 0, 'two', ' three', ' three', null],
    ['after marks written around the text', 'Some **bold** text\n', 0, 'Some bold te', 'xt', 'xt\n', null],
    ['after front matter', '---\na: 1\n---\n\nBody text\n', 0, 'Body', ' text', ' text', null],
    ['with CRLF line ends', '# T\r\n\r\nOne two\r\n', 1, 'One', ' two', ' two', null],
    ['after a byte-order mark', '\uFEFFHi there\n', 0, 'Hi', ' there', ' there', null],
    ['in an edited block', '# A\n\nold\n\nlast\n', 1, 'Changed', ' here', ' here', edited('# A\n\nold\n\nlast\n', 1, 'Changed here')],
  ])('%s', (_name, text, node, before, after, marker, content) => {
    const parsed = parse_document(text);
    const written = write_document_at(parsed, content ?? parsed.content, { node, before, after });
    expect(written.text).toBe(write_document(parsed, content ?? parsed.content));
    expect(written.offset).toBe(written.text.indexOf(marker));
  });
});
