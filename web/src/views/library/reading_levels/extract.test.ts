// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { extract, file_name_of, has_body } from './extract';

function content(html: string): HTMLElement {
  const root = document.createElement('div');
  root.setAttribute('contenteditable', 'true');
  root.setAttribute('role', 'textbox');
  root.setAttribute('aria-label', 'plan.md');
  root.innerHTML = html;
  return root;
}

describe('extracting the document', () => {
  it('puts text before any heading into an untitled section of depth 1, and each heading starts one', () => {
    const { document: doc, units } = extract(content('<p>Intro.</p><h2>Goals</h2><p>First. Second one.</p><h3>Sub</h3><p>Deep.</p>'), 'plan.md');
    expect(doc.sections.map((s) => [s.id, s.title, s.depth])).toEqual([
      [0, '', 1],
      [1, 'Goals', 2],
      [2, 'Sub', 3],
    ]);
    expect(doc.sections[1]!.units).toEqual([{ id: 1, kind: 'paragraph', sentences: ['First.', 'Second one.'] }]);
    expect(units.map((u) => u.id)).toEqual([0, 1, 2]);
    expect(doc.title).toBe('plan.md');
  });

  it('a document made only of headings has no units and no tables, and nothing to fold', () => {
    const { document: doc } = extract(content('<h1>Title</h1><h2>Empty</h2>'), 'x.md');
    expect(doc.sections.map((s) => s.title)).toEqual(['Title', 'Empty']);
    expect(doc.sections.every((s) => s.units.length === 0 && s.tables.length === 0)).toBe(true);
    expect(has_body(doc)).toBe(false);
    expect(has_body(extract(content(''), 'x.md').document)).toBe(false);
  });

  it('a list item holding a paragraph is one unit of kind "list item"; nested lists give their own items', () => {
    const { units } = extract(
      content('<ul><li><p>Outer item.</p><ul><li><p>Inner item.</p></li></ul></li></ul><ol><li><p>Numbered.</p></li></ol>'),
      'x.md',
    );
    expect(units.map((u) => [u.kind, u.sentences])).toEqual([
      ['list item', ['Outer item.']],
      ['list item', ['Inner item.']],
      ['list item', ['Numbered.']],
    ]);
  });

  it('paragraphs in tables, code blocks and diagrams are no units; a table gives one text to its section', () => {
    const { document: doc, units } = extract(
      content(
        '<p>Before.</p><table><tbody><tr><th><p> a </p></th><th><p>b</p></th></tr><tr><td><p>1</p></td><td><p> 2 </p></td></tr></tbody></table>' +
          '<pre><code>not a unit</code></pre><div class="mermaid-code-block"><p>graph</p></div><p>   </p>',
      ),
      'x.md',
    );
    expect(units.map((u) => u.sentences)).toEqual([['Before.']]);
    expect(doc.sections[0]!.tables).toEqual(['a | b\n1 | 2']);
  });

  it('a figure caption is a unit of kind "caption"; an element holding an image is none', () => {
    const { units } = extract(content('<figure><img src="data:image/png;base64,AA" alt="x"><figcaption>The chart.</figcaption></figure><p><img src="a.png"> text</p>'), 'x.md');
    expect(units).toEqual([{ id: 0, kind: 'caption', sentences: ['The chart.'] }]);
  });

  it.each([
    ['the first h1 when it has text', '<h1> Main title </h1><p>x</p>', 'C:\\notes\\plan.md', 'Main title'],
    ['the file name without an h1', '<h2>Part</h2><p>x</p>', 'plan.md', 'plan.md'],
    ['the first kept section title without a file name', '<h2>Part</h2><p>x</p>', '', 'Part'],
    ['"Document" when nothing has a name', '<p>x</p>', '', 'Document'],
    ['an empty h1 does not count', '<h1> </h1><p>x</p>', 'a.md', 'a.md'],
  ])('the title is %s', (_, html, name, title) => {
    expect(extract(content(html), name).document.title).toBe(title);
  });

  it('the file name is the last segment after a slash or a backslash', () => {
    expect(file_name_of('C:\\notes\\plan.md')).toBe('plan.md');
    expect(file_name_of('/home/u/notes/plan.md')).toBe('plan.md');
    expect(file_name_of('C:\\mixed/dir\\file.md')).toBe('file.md');
    expect(file_name_of('plain.md')).toBe('plain.md');
  });

  it('splits Chinese sentences and keeps identical sentences apart', () => {
    const { units } = extract(content('<p>第一句。第二句！重复。重复。</p>'), 'x.md');
    expect(units[0]!.sentences).toEqual(['第一句。', '第二句！', '重复。', '重复。']);
  });

  it('marks a copy: the editor content is left as it was', () => {
    const element = content('<h2>A</h2><p>One.</p>');
    const before = element.outerHTML;
    const { html } = extract(element, 'x.md');
    expect(element.outerHTML).toBe(before);
    // The empty section before the heading is dropped from the copy.
    expect(html).toBe('<section data-fold-section="1"><h2>A</h2><p data-fold-unit="0">One.</p></section>');
  });

  it('drops the editing attributes of the copy', () => {
    const element = content('<p contenteditable="false">One.</p>');
    const { html } = extract(element, 'x.md');
    expect(html).not.toContain('contenteditable');
  });

  it('keeps an untitled section only when it has units or tables; its id stays its position', () => {
    const { document: doc } = extract(content('<h2>A</h2><p>x</p>'), 'x.md');
    expect(doc.sections.map((s) => s.id)).toEqual([1]);
  });
});
