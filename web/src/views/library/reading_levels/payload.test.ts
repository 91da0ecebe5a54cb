// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { FoldedUnit, FoldResult } from '../../../lib/records';
import { extract } from './extract';
import { build_payload, type UnitRecord } from './payload';

function content(html: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  return root;
}

function folded(id: number, change: Partial<FoldedUnit> = {}): FoldedUnit {
  return { id, evidence: [0], key: '', takeaway: '', topic: '', role: 'claim', local: false, suppressed: false, hide_takeaway: false, glue: '', ...change };
}

function fold(units: FoldedUnit[], sections: FoldResult['sections'] = []): FoldResult {
  return { units, sections, warnings: [] };
}

function build(html: string, units: FoldedUnit[], sections: FoldResult['sections'] = [], name = 'doc.md') {
  return build_payload(extract(content(html), name), fold(units, sections), 'nuv:/kb/doc.md');
}

const words = (unit: UnitRecord) => unit.toks.map((t) => t.t ?? `<${t.a}>`);

describe('the reader payload', () => {
  it('has the fixed members and the meta of a Latin document', () => {
    const payload = build('<h1>Doc</h1><p>The result was clear.</p>', [folded(0, { key: 'the results' })]);
    expect(payload.meta).toEqual({
      id: 'nuv:/kb/doc.md',
      title: 'Doc',
      authors: [],
      lang: 'en',
      langs: ['en'],
      cjk: false,
      source: { kind: 'markdown' },
      label: 'Doc',
    });
    expect([payload.bib, payload.edges, payload.alias, payload.app]).toEqual(['', [], {}, false]);
  });

  it('aligns the key to the evidence tokens: the stop word never matches, result and results do', () => {
    const payload = build('<p>The result was clear.</p>', [folded(0, { key: 'the results' })]);
    const unit = payload.units['u0']!;
    expect(words(unit)).toEqual(['The', 'result', 'was', 'clear', '.']);
    expect(unit.lad.brief).toEqual([{ t: 'the', s: 1 }, { t: 'results', m: 1 }]);
    expect(unit.sents).toEqual([[0, 5]]);
  });

  it('an h1 whose text is the document title gives its chunk an empty title', () => {
    const payload = build('<h1>Doc</h1><p>x.</p><h2>Part <em>two</em></h2><p>y.</p>', [folded(0), folded(1)]);
    expect(payload.chunks.map((c) => [c.id, c.title, c.html, c.level])).toEqual([
      ['s1', '', '', 2],
      ['s2', 'Part two', 'Part <em>two</em>', 3],
    ]);
    expect(payload.blocks.filter((b) => b.k === 'h')).toEqual([
      { k: 'h', chunk: 's1' },
      { k: 'h', chunk: 's2' },
    ]);
  });

  it('marks Chinese documents and tokenises them by character', () => {
    const payload = build('<p>缓存的设计很重要。</p>', [folded(0, { key: '缓存设计' })]);
    expect(payload.meta.lang).toBe('zh');
    expect(payload.meta.cjk).toBe(true);
    expect(payload.units['u0']!.lad.brief.map((t) => t.m)).toEqual([0, 1, 3, 4]);
  });

  it('mixed text: formatting classes, spaces and atoms with their spans', () => {
    const payload = build('<p>Use <strong>fast <em>caches</em></strong> via <code>lru_get()</code> 现在。</p>', [folded(0)]);
    const unit = payload.units['u0']!;
    expect(unit.toks).toEqual([
      { t: 'Use', s: 1 },
      { t: 'fast', f: 'ltx_font_bold', s: 1 },
      { t: 'caches', f: 'ltx_font_bold ltx_font_italic', s: 1 },
      { t: 'via', s: 1 },
      { a: 'a0', s: 1 },
      { t: '现' },
      { t: '在' },
      { t: '。' },
    ]);
    expect(payload.atoms['a0']).toEqual({ kind: 'inline', html: '<code>lru_get()</code>', text: 'lru_get()', alt: 'lru_get()' });
  });

  it('finds identical sentences at successive positions', () => {
    const html = '<p>Same. Same. Other.</p>';
    const payload = build(html, [folded(0, { evidence: [1] })]);
    expect(payload.units['u0']!.sents).toEqual([
      [0, 2],
      [2, 4],
      [4, 6],
    ]);
  });

  it('a line break separates its neighbours without shifting the sentences after it', () => {
    const payload = build('<p>One<br>two. Three.</p>', [folded(0, { evidence: [1], key: 'three' })]);
    const unit = payload.units['u0']!;
    expect(unit.toks.slice(0, 2)).toEqual([{ t: 'One', s: 1 }, { t: 'two' }]);
    expect(unit.sents[1]).toEqual([3, 5]);
    expect(unit.lad.brief[0]!.m).toBe(3);
  });

  it('hide_takeaway gives tn 0: the topic is tokenised alone and aligned against no brief tokens', () => {
    const payload = build('<p>Alpha beta gamma.</p>', [folded(0, { key: 'alpha beta', takeaway: 'alpha beta gamma', hide_takeaway: true, topic: 'alpha' })]);
    const lad = payload.units['u0']!.lad;
    expect(lad.tn).toBe(0);
    expect(lad.topic).toEqual([{ t: 'alpha' }]);
  });

  it('a topic spelled by the first tn brief tokens copies them with k', () => {
    const payload = build('<p>Cache design matters a lot.</p>', [folded(0, { key: 'cache design matters', takeaway: 'cache design', topic: 'Cache design' })]);
    const lad = payload.units['u0']!.lad;
    expect(lad.tn).toBe(2);
    expect(lad.topic).toEqual([
      { t: 'cache', s: 1, m: 0, k: 0 },
      { t: 'design', s: 1, m: 1, k: 1 },
    ]);
  });

  it('a topic that no run spells is aligned to the brief: k holds the brief position', () => {
    const payload = build('<p>Cache design matters.</p>', [folded(0, { key: 'cache design matters', takeaway: 'cache design matters', topic: 'designs of caches' })]);
    const lad = payload.units['u0']!.lad;
    expect(lad.topic.map((t) => [t.t, t.k, t.m])).toEqual([
      ['designs', 1, undefined],
      ['of', undefined, undefined],
      ['caches', undefined, undefined],
    ]);
  });

  it('a suppressed unit has no brief, evidence or topic, and "local" names the model', () => {
    const payload = build('<p>Kept as is.</p>', [folded(0, { suppressed: true, key: 'ignored', topic: 'x', local: true })]);
    const lad = payload.units['u0']!.lad;
    expect([lad.brief, lad.ev, lad.topic, lad.model]).toEqual([[], [], [], 'local']);
  });

  it('section takeaways and their topic indexes; a section without a folded section is allowed', () => {
    const payload = build('<h2>A</h2><p>x.</p><h2>B</h2><p>y.</p>', [folded(0), folded(1)], [{ id: 1, takeaway: 'The cache design wins', topic: 'cache design' }]);
    expect(payload.chunks[0]!.lad).toEqual({ take: [{ t: 'The', s: 1 }, { t: 'cache', s: 1 }, { t: 'design', s: 1 }, { t: 'wins' }], topic: [1, 2] });
    expect(payload.chunks[1]!.lad).toEqual({ take: [], topic: [] });
  });

  it('list items name their list and the blocks carry order and start', () => {
    const payload = build('<ul><li><p>a.</p></li></ul><p>mid.</p><ol start="3"><li><p>b.</p></li><li><p>c.</p></li></ol>', [folded(0), folded(1), folded(2), folded(3)]);
    expect(payload.units['u0']!.role).toBe('item');
    expect(payload.units['u0']!.list).toBe('list-0-0');
    expect(payload.units['u1']!.list).toBeUndefined();
    expect(payload.units['u2']!.list).toBe('list-0-1');
    const at = (list: string, ordered: boolean, start: number, item: number) => ({ list, ordered, start, item });
    expect(payload.blocks).toEqual([
      { k: 'h', chunk: 's0' },
      { k: 'u', chunk: 's0', u: 'u0', list: 'list-0-0', ordered: false, start: 1, nest: [at('list-0-0', false, 1, 0)] },
      { k: 'u', chunk: 's0', u: 'u1' },
      { k: 'u', chunk: 's0', u: 'u2', list: 'list-0-1', ordered: true, start: 3, nest: [at('list-0-1', true, 3, 0)] },
      { k: 'u', chunk: 's0', u: 'u3', list: 'list-0-1', ordered: true, start: 3, nest: [at('list-0-1', true, 3, 1)] },
    ]);
  });

  it('nested lists: every block names the items it lies in, outermost first', () => {
    // An item with a nested list and a code block, an empty item, a nested numbered list, a task item's box.
    const payload = build(
      '<ol><li><p>one.</p><ul><li><p>inner a.</p></li><li><p>inner b.</p><ol start="5"><li><p>deep.</p></li></ol></li></ul><pre><code>x</code></pre></li>' +
        '<li></li><li><p>three.</p></li></ol>' +
        '<ul data-type="taskList"><li data-checked="true"><label><span>Task item checkbox for done.</span><input type="checkbox"></label><div><p>done.</p></div></li></ul>',
      [0, 1, 2, 3, 4, 5].map((id) => folded(id)),
    );
    const one = { list: 'list-0-0', ordered: true, start: 1, item: 0 };
    const b = { list: 'list-0-1', ordered: false, start: 1, item: 1 };
    const places = payload.blocks.slice(1).map((block) => (block.k === 'h' ? [] : [block.k === 'u' ? block.u : block.html, block.nest]));
    expect(places).toEqual([
      ['u0', [one]],
      ['u1', [one, { ...b, item: 0 }]],
      ['u2', [one, b]],
      ['u3', [one, b, { list: 'list-0-2', ordered: true, start: 5, item: 0 }]],
      ['<pre><code>x</code></pre>', [one]],
      ['', [{ ...one, item: 1 }]],
      ['u4', [{ ...one, item: 2 }]],
      // The task's box is no block of its own: the item says whether it is done.
      ['u5', [{ list: 'list-0-3', ordered: false, start: 1, item: 0, checked: true }]],
    ]);
    // Each unit still names its nearest list.
    expect(['u0', 'u1', 'u3', 'u5'].map((key) => payload.units[key]!.list)).toEqual(['list-0-0', 'list-0-1', 'list-0-2', 'list-0-3']);
  });

  it.each([
    ['absent', null, 1],
    ['a number', '7', 7],
    ['with spaces', ' 12 ', 12],
    ['negative', '-2', -2],
    ['not a number', 'x', 1],
    ['empty', '', 1],
  ])('a numbered list whose start is %s starts at what the browser shows', (_, start, expected) => {
    const attribute = start === null ? '' : ` start="${start}"`;
    const payload = build(`<ol${attribute}><li><p>a.</p></li></ol>`, [folded(0)]);
    expect(payload.blocks[1]).toMatchObject({ start: expected, nest: [{ start: expected }] });
  });

  it('tables, figures, code and other content become blocks; captions are named and left out of the html', () => {
    const payload = build(
      '<p>Intro.</p><table><tbody><tr><td><p>1</p></td></tr></tbody></table><figure><img src="data:image/png;base64,AA" alt="c"><figcaption>Cap.</figcaption></figure><pre><code>x</code></pre><hr>',
      [folded(0), folded(1)],
    );
    expect(payload.blocks.slice(1)).toEqual([
      { k: 'u', chunk: 's0', u: 'u0' },
      { k: 'fig', chunk: 's0', id: 'block-2', html: '<table><tbody><tr><td><p>1</p></td></tr></tbody></table>', kind: 'table' },
      { k: 'fig', chunk: 's0', id: 'block-3', html: '<figure><img src="data:image/png;base64,AA" alt="c"></figure>', kind: 'figure', cap: 'u1' },
      { k: 'raw', chunk: 's0', id: 'block-4', html: '<pre><code>x</code></pre>', kind: 'figure' },
      { k: 'raw', chunk: 's0', id: 'block-5', html: '<hr>' },
    ]);
    expect(payload.units['u1']!.role).toBe('caption');
  });

  it('a blockquote around paragraphs is walked into; its units become blocks of their own', () => {
    const payload = build('<blockquote><p>Quoted.</p></blockquote>', [folded(0)]);
    expect(payload.blocks).toEqual([
      { k: 'h', chunk: 's0' },
      { k: 'u', chunk: 's0', u: 'u0' },
    ]);
  });

  it('fails when the fold lacks a unit that was sent', () => {
    expect(() => build('<p>a.</p><p>b.</p>', [folded(0)])).toThrow('折叠结果缺少段落 1');
  });

  it('runs nothing of the copy while reading it', () => {
    const extraction = extract(content('<p>x.</p>'), 'doc.md');
    extraction.html += '<img src="nowhere.png" onerror="globalThis.__ran = true">';
    build_payload(extraction, fold([folded(0)]), 'id');
    expect((globalThis as { __ran?: boolean }).__ran).toBeUndefined();
  });
});
