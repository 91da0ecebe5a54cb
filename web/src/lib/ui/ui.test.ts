// The keys of the list and the tree, and typeahead.
import { describe, expect, it } from 'vitest';
import { Typeahead, move_index, typeahead_match, typed_character } from './navigation';
import { flatten, tree_key, type TreeSource } from './tree';
import { fit_end } from './path_text';

describe('moving in a list', () => {
  it.each([
    [-1, 5, 'ArrowDown', 0],
    [-1, 5, 'ArrowUp', 0],
    [0, 5, 'ArrowUp', 0],
    [4, 5, 'ArrowDown', 4],
    [2, 5, 'Home', 0],
    [2, 5, 'End', 4],
    [1, 30, 'PageDown', 11],
    [25, 30, 'PageDown', 29],
    [5, 30, 'PageUp', 0],
    [9, 5, 'ArrowDown', 4],
    [2, 5, 'x', null],
    [0, 0, 'ArrowDown', null],
  ])('from %i of %i, %s goes to %s', (current, count, key, expected) => {
    expect(move_index(current, count, key, 10)).toBe(expected);
  });
});

describe('typeahead', () => {
  const labels = ['Apple', 'apricot', 'Banana', 'blueberry', 'Cherry', '草莓'];
  const label = (i: number) => labels[i]!;
  it.each([
    [-1, 'a', 0],
    [0, 'a', 1],
    [1, 'a', 0],
    [0, 'ap', 0],
    [0, 'apr', 1],
    [0, 'b', 2],
    [2, 'bb', 3],
    [3, 'bl', 3],
    [0, 'ch', 4],
    [0, '草', 5],
    [0, 'z', null],
  ])('from %i, "%s" goes to %s', (current, query, expected) => {
    expect(typeahead_match(labels.length, label, current, query)).toBe(expected);
  });

  it('forgets the query after a pause', () => {
    const typeahead = new Typeahead(500);
    expect(typeahead.type('a', 0)).toBe('a');
    expect(typeahead.type('P', 200)).toBe('ap');
    expect(typeahead.type('x', 800)).toBe('x');
  });

  it.each([
    [{ key: 'a', ctrlKey: false, metaKey: false, altKey: false }, 'a'],
    [{ key: 'A', ctrlKey: false, metaKey: false, altKey: false }, 'A'],
    [{ key: '文', ctrlKey: false, metaKey: false, altKey: false }, '文'],
    [{ key: 'a', ctrlKey: true, metaKey: false, altKey: false }, null],
    [{ key: ' ', ctrlKey: false, metaKey: false, altKey: false }, null],
    [{ key: 'Enter', ctrlKey: false, metaKey: false, altKey: false }, null],
  ])('%o types %s', (event, expected) => {
    expect(typed_character(event)).toBe(expected);
  });
});

interface Node {
  name: string;
  children?: Node[] | null;
}
const source: TreeSource<Node> = {
  id: (n) => n.name,
  label: (n) => n.name,
  children: (n) => n.children,
  expandable: (n) => n.children !== undefined,
};
const roots: Node[] = [
  { name: 'a', children: [{ name: 'a1' }, { name: 'a2', children: [{ name: 'a2x' }] }] },
  { name: 'b', children: null },
  { name: 'c' },
];

describe('the tree', () => {
  it('shows the children of expanded nodes only, with their levels and places', () => {
    const rows = flatten(roots, source, new Set(['a', 'a2', 'b']));
    expect(rows.map((r) => [r.id, r.level, r.parent, r.posinset, r.setsize, r.expandable, r.expanded])).toEqual([
      ['a', 1, -1, 1, 3, true, true],
      ['a1', 2, 0, 1, 2, false, false],
      ['a2', 2, 0, 2, 2, true, true],
      ['a2x', 3, 2, 1, 1, false, false],
      // Expanded but not listed yet: no rows under it.
      ['b', 1, -1, 2, 3, true, true],
      ['c', 1, -1, 3, 3, false, false],
    ]);
    expect(flatten(roots, source, new Set(['a2'])).map((r) => r.id)).toEqual(['a', 'b', 'c']);
  });

  const open = flatten(roots, source, new Set(['a', 'a2']));
  const closed = flatten(roots, source, new Set());
  it.each([
    ['ArrowDown on a', open, 0, 'ArrowDown', { kind: 'focus', index: 1 }],
    ['ArrowRight on an open node goes to its first child', open, 0, 'ArrowRight', { kind: 'focus', index: 1 }],
    ['ArrowRight on a closed node expands it', closed, 0, 'ArrowRight', { kind: 'expand', index: 0 }],
    ['ArrowRight on a leaf does nothing', open, 1, 'ArrowRight', null],
    ['ArrowRight on an open node not listed yet does nothing', flatten(roots, source, new Set(['b'])), 1, 'ArrowRight', null],
    ['ArrowLeft on an open node collapses it', open, 2, 'ArrowLeft', { kind: 'collapse', index: 2 }],
    ['ArrowLeft on a leaf goes to its parent', open, 3, 'ArrowLeft', { kind: 'focus', index: 2 }],
    ['ArrowLeft on a closed top node does nothing', closed, 1, 'ArrowLeft', null],
    ['End', open, 0, 'End', { kind: 'focus', index: 5 }],
    ['Enter activates', open, 3, 'Enter', { kind: 'activate', index: 3 }],
    ['Space selects', open, 3, ' ', { kind: 'select', index: 3 }],
    ['* expands the closed siblings', closed, 2, '*', { kind: 'expand_siblings', indexes: [0, 1] }],
    ['* with every sibling open does nothing', open, 1, '*', null],
  ])('%s', (_name, rows, index, key, expected) => {
    expect(tree_key(rows, index, key)).toEqual(expected);
  });
});

describe('a path cut at its start', () => {
  // Every code point one unit wide.
  const measure = (text: string) => Array.from(text).length;
  it.each([
    ['fits whole', '/a/b/c.md', 9, '/a/b/c.md'],
    ['keeps its end after the ellipsis, filling the width', '/home/me/Documents/notes', 10, '…nts/notes'],
    ['counts code points, not halves of pairs', '/😀😀/x', 4, '…😀/x'],
    ['shows only the ellipsis when nothing more fits', '/abc', 1, '…'],
  ])('%s', (_name, text, width, shown) => {
    const fitted = fit_end(text, width, measure);
    expect(fitted).toBe(shown);
    expect(measure(fitted)).toBeLessThanOrEqual(Math.max(width, 1));
    if (fitted !== text) expect(measure(fitted)).toBe(width);
  });
});
