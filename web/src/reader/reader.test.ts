// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { FoldedUnit } from '../lib/records';
import { extract } from '../views/library/reading_levels/extract';
import { READER_LABELS } from '../views/library/reading_levels/messages';
import { build_payload, type ReaderPayload } from '../views/library/reading_levels/payload';
import { TEXT_BAD_DOCUMENT, read_init, read_payload } from './check';
import { render } from './render';

function payload(html: string, units: Partial<FoldedUnit>[]): ReaderPayload {
  const root = document.createElement('div');
  root.innerHTML = html;
  const folded = units.map((u, id) => ({ id, evidence: [0], key: '', takeaway: '', topic: '', role: 'p', local: true, suppressed: false, hide_takeaway: false, glue: '', ...u }));
  return build_payload(extract(root, 'doc.md'), { units: folded, sections: [{ id: 1, takeaway: 'Section take', topic: 'take' }], warnings: [] }, 'nuv:/doc.md');
}

const supports = () => true;
const init = (document: unknown, extra: Record<string, unknown> = {}) => ({ type: 'nuv-fold-init', document, ui: 'en', controlsLabel: 'C', level: 3, palette: {}, dark: false, ...extra });

describe('what the reader takes', () => {
  const good = payload('<h2>Part</h2><p>First sentence. Second.</p>', [{ key: 'first', takeaway: 'first', topic: 'first' }]);

  it('accepts the payload the panel builds, as it was built', () => {
    expect(read_payload(JSON.parse(JSON.stringify(good)))).toEqual(good);
  });

  it.each([
    ['no object', 'text'],
    ['a token of another form', { ...good, units: { u0: { ...good.units['u0']!, toks: [{ t: 1 }] } } }],
    ['a space mark other than 1', { ...good, units: { u0: { ...good.units['u0']!, toks: [{ t: 'x', s: 2 }] } } }],
    ['a sentence pair backwards', { ...good, units: { u0: { ...good.units['u0']!, sents: [[3, 1]] } } }],
    ['an unknown block', { ...good, blocks: [{ k: 'script', chunk: 's1' }] }],
    ['a block naming a missing unit', { ...good, blocks: [{ k: 'u', chunk: 's1', u: 'u9' }] }],
    ['an unknown language', { ...good, meta: { ...good.meta, lang: 'xx' } }],
    ['an atom of an unknown kind', { ...good, atoms: { a0: { kind: 'script', html: '', text: '', alt: '' } } }],
    ['an empty nest', { ...good, blocks: [{ k: 'u', chunk: 's1', u: 'u0', nest: [] }] }],
    ['a list place without its item', { ...good, blocks: [{ k: 'u', chunk: 's1', u: 'u0', nest: [{ list: 'l', ordered: false, start: 1 }] }] }],
    ['a list place of another form', { ...good, blocks: [{ k: 'raw', chunk: 's1', id: 'b', html: '', nest: [{ list: 'l', ordered: 'yes', start: 1, item: 0 }] }] }],
  ])('refuses %s', (_, value) => {
    expect(() => read_payload(value)).toThrow(TEXT_BAD_DOCUMENT);
  });

  it('refuses an init of another type or level, and keeps only palette values the engine reads', () => {
    expect(() => read_init({ ...init(good), type: 'other' }, supports)).toThrow(TEXT_BAD_DOCUMENT);
    expect(() => read_init(init(good, { level: 7 }), supports)).toThrow(TEXT_BAD_DOCUMENT);
    const read = read_init(init(good, { palette: { ink: 'red', surface: 'url(x)', sans: 'a; b', serif: 'Georgia' }, ui: 'klingon' }), (p, v) => p === 'font-family' || v === 'red');
    expect(read.palette).toEqual({ ink: 'red', serif: 'Georgia' });
    expect(read.ui).toBe('en');
    expect(read.labels).toEqual(READER_LABELS);
  });
});

describe('the reader draws text as text', () => {
  const labels = { ...READER_LABELS };

  it('puts markup of the document in as text, never as HTML; a level leaves markup out', () => {
    const p = payload('<p>&lt;img src=x onerror=alert(1)&gt; plain.</p>', [{ key: '<b>bold</b>' }]);
    const full = render(p, { level: 4, map: false }, labels);
    expect(full.querySelector('img')).toBeNull();
    expect(full.textContent).toContain('<img src=x onerror=alert(1)>');
    const brief = render(p, { level: 3, map: false }, labels);
    expect(brief.querySelector('b')).toBeNull();
    expect(brief.textContent).toContain('bold');
    expect(brief.textContent).not.toContain('<b>');
  });

  it('sanitises the HTML of tables and links and drops images of other sources than data', () => {
    const p = payload('<p>See <a href="https://x.example/" onclick="x()">site</a>.</p><table><tbody><tr><td onmouseover="y()"><p>cell</p></td></tr></tbody></table><p><img src="blob:abc" alt="pic"></p>', [{}]);
    const full = render(p, { level: 4, map: false }, labels);
    const link = full.querySelector('a');
    expect(link?.getAttribute('href')).toBe('https://x.example/');
    expect(link?.hasAttribute('onclick')).toBe(false);
    expect(full.querySelector('td')?.hasAttribute('onmouseover')).toBe(false);
    expect(full.querySelector('img')).toBeNull();
  });

  it('shows each level: brief with an expander, key sentences marked, cards with topics, the map', () => {
    const p = payload('<h2>Part</h2><p>Caching helps. Other words here.</p>', [{ key: 'caching helps', takeaway: 'caching', topic: 'caching', evidence: [0] }]);
    const brief = render(p, { level: 3, map: false }, labels);
    expect(brief.querySelector('.unit-text')?.textContent).toBe('caching helps');
    expect(brief.querySelector('.unit-toggle')?.getAttribute('aria-expanded')).toBe('false');
    (brief.querySelector('.unit-toggle') as HTMLButtonElement).click();
    expect(brief.querySelector('.unit-full')?.hasAttribute('hidden')).toBe(false);
    const key = render(p, { level: 2, map: false }, labels);
    expect(key.querySelector('.unit-text')?.textContent).toBe('Caching helps.');
    expect([...key.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['Caching', 'helps']);
    const points = render(p, { level: 1, map: false }, labels);
    expect(points.querySelector('.chunk-take')?.textContent).toBe('Section take');
    expect(points.querySelector('.unit-text')?.textContent).toBe('caching');
    const cards = render(p, { level: 0, map: false }, labels);
    expect(cards.querySelector('.card-title')?.textContent).toBe('Part');
    expect(cards.querySelector('.topic')?.textContent).toBe('caching');
    const map = render(p, { level: 0, map: true }, labels);
    expect([...map.querySelectorAll('.map-node')].map((n) => n.textContent)).toEqual(['doc.md', 'Part', 'caching']);
  });

  it('lists a topic once per card, and not when it repeats the section name', () => {
    const p = payload('<h2>Setup</h2><p>a.</p><p>b.</p><p>c.</p>', [{ topic: 'Setup' }, { topic: 'Install' }, { topic: 'install' }]);
    const cards = render(p, { level: 0, map: false }, labels);
    expect([...cards.querySelectorAll('.topic')].map((n) => n.textContent)).toEqual(['Install']);
    // Nor where it repeats the document's title, which the map's root shows.
    const titled = payload('<h1>Guide</h1><p>a.</p><p>b.</p>', [{ topic: 'Guide' }, { topic: 'Install' }]);
    const map = render(titled, { level: 0, map: true }, labels);
    expect([...map.querySelectorAll('.map-leaf')].map((n) => n.textContent)).toEqual(['Install']);
  });

  describe('nested lists', () => {
    const html =
      '<ol><li><p>One first.</p><ul><li><p>Inner a.</p></li><li><p>Inner b.</p><ol start="5"><li><p>Deep.</p></li></ol></li></ul></li>' +
      '<li><p>Two.</p></li><li><p>Three.</p></li></ol>';
    // At the takeaway level, "One first." and "Two." have nothing to show.
    const p = payload(html, [{ takeaway: '' }, { key: 'a', takeaway: 'a' }, { key: 'b', takeaway: 'b' }, { key: 'deep', takeaway: 'deep' }, {}, { key: 'three', takeaway: 'three' }]);
    // The outline of a drawing: each list's tag and, per item, its number (ordered lists), text and nested lists.
    type Outline = (string | Outline)[];
    const outline = (list: Element): Outline => [
      list.tagName.toLowerCase(),
      ...Array.from(list.children, (item) => [
        ...(list.tagName === 'OL' ? [String((item as HTMLLIElement).value)] : []),
        ...Array.from(item.querySelectorAll(':scope > .unit'), (unit) => unit.querySelector('.unit-text')?.textContent ?? unit.textContent ?? ''),
        ...Array.from(item.querySelectorAll(':scope > ul, :scope > ol'), outline),
      ]),
    ];

    it('are drawn inside the item they belong to, the document read back from its message', () => {
      const read = read_payload(JSON.parse(JSON.stringify(p)));
      expect(read).toEqual(p);
      const full = render(read, { level: 4, map: false }, labels);
      expect(full.querySelectorAll(':scope > ol, :scope > ul')).toHaveLength(1);
      expect(outline(full.querySelector(':scope > ol')!)).toEqual([
        'ol',
        ['1', 'One first.', ['ul', ['Inner a.'], ['Inner b.', ['ol', ['5', 'Deep.']]]]],
        ['2', 'Two.'],
        ['3', 'Three.'],
      ]);
    });

    it('keep their place and numbers when a level leaves items out', () => {
      const points = render(p, { level: 1, map: false }, labels);
      expect(points.querySelectorAll(':scope > ol, :scope > ul')).toHaveLength(1);
      expect(outline(points.querySelector(':scope > ol')!)).toEqual(['ol', ['1', ['ul', ['a'], ['b', ['ol', ['5', 'deep']]]]], ['3', 'three']]);
    });

    it('tasks show whether they are done, in the interface language, and not their box label', () => {
      const tasks = payload(
        '<ul data-type="taskList"><li data-checked="true"><label><span>Task item checkbox for Ship.</span><input type="checkbox"></label><div><p>Ship.</p></div></li>' +
          '<li data-checked="false"><label><span>Task item checkbox for Test.</span><input type="checkbox"></label><div><p>Test.</p></div></li></ul>',
        [{}, {}],
      );
      const full = render(tasks, { level: 4, map: false }, { ...labels, done: 'Done', not_done: 'Not done' });
      const items = [...full.querySelectorAll('li.task')];
      expect(items.map((item) => [item.querySelector('.task-box')?.classList.contains('checked'), item.textContent])).toEqual([
        [true, 'DoneShip.'],
        [false, 'Not doneTest.'],
      ]);
      expect(full.textContent).not.toContain('Task item checkbox');
    });

    it('open on a click of their own unit, not of the item around them', () => {
      const brief = render(p, { level: 3, map: false }, labels);
      document.body.replaceChildren(brief);
      const inner = [...brief.querySelectorAll<HTMLElement>('.unit')].find((unit) => unit.querySelector('.unit-text')?.textContent === 'a')!;
      inner.querySelector<HTMLElement>('.unit-text')!.click();
      const expanded = [...brief.querySelectorAll('.unit-toggle[aria-expanded="true"]')];
      expect(expanded).toHaveLength(1);
      expect(expanded[0]!.closest('.unit')).toBe(inner);
    });
  });

  it('keeps numbered lists numbered from their start', () => {
    const p = payload('<ol start="4"><li><p>a.</p></li><li><p>b.</p></li></ol>', [{}, {}]);
    const full = render(p, { level: 4, map: false }, labels);
    const list = full.querySelector('ol');
    expect(list?.start).toBe(4);
    expect(list?.querySelectorAll('li')).toHaveLength(2);
  });
});
