import { describe, expect, it } from 'vitest';
import { merge_list, merge_listings, same_value } from './merge';

const entry = (path: string, extra: Record<string, unknown> = {}) => ({ path, name: path.split('/').pop() ?? '', directory: false, symlink: false, ...extra });

describe('same_value', () => {
  it.each([
    [{ a: 1, b: [1, 2] }, { b: [1, 2], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: null }, { a: undefined }, false],
    [[1, 2], [2, 1], false],
    [[], {}, false],
    ['x', 'x', true],
    [{ a: { b: { c: 1 } } }, { a: { b: { c: 2 } } }, false],
  ])('%j and %j: %s', (a, b, equal) => {
    expect(same_value(a, b)).toBe(equal);
  });
});

describe('merge_list', () => {
  const a = entry('/kb/a.md', { modified_ms: 1 });
  const b = entry('/kb/b.md', { modified_ms: 2 });
  const c = entry('/kb/c.md');

  it.each([
    { case: 'nothing changed: the previous list itself', next: [{ ...a }, { ...b }], same_list: true, kept: [true, true] },
    { case: 'one item changed: the other keeps its object', next: [{ ...a }, { ...b, modified_ms: 3 }], same_list: false, kept: [true, false] },
    { case: 'an item added', next: [{ ...a }, { ...b }, c], same_list: false, kept: [true, true, false] },
    { case: 'an item gone', next: [{ ...b }], same_list: false, kept: [true] },
    { case: 'the same items reordered', next: [{ ...b }, { ...a }], same_list: false, kept: [true, true] },
    { case: 'a field dropped counts as a change', next: [entry('/kb/a.md'), { ...b }], same_list: false, kept: [false, true] },
  ])('$case', ({ next, same_list, kept }) => {
    const previous = [a, b];
    const merged = merge_list(previous, next, (e) => e.path);
    expect(merged === previous).toBe(same_list);
    expect(merged).toEqual(next);
    merged.forEach((item, i) => {
      const old = previous.find((p) => p.path === item.path);
      expect(item === old).toBe(kept[i]);
    });
  });

  it('takes the new list when there was none', () => {
    const next = [a];
    expect(merge_list(undefined, next, (e) => e.path)).toBe(next);
  });
});

describe('merge_listings', () => {
  const one = [entry('/kb/a.md')];
  const two = [entry('/kb/sub/b.md')];
  it('keeps the previous record when no folder changed', () => {
    const previous = { '/kb': one, '/kb/sub': two };
    const merged = merge_listings(previous, { '/kb': [entry('/kb/a.md')], '/kb/sub': [entry('/kb/sub/b.md')] });
    expect(merged).toBe(previous);
  });
  it('keeps an unchanged folder list when another changed', () => {
    const previous = { '/kb': one, '/kb/sub': two };
    const merged = merge_listings(previous, { '/kb': [entry('/kb/a.md')], '/kb/sub': [entry('/kb/sub/c.md')] });
    expect(merged).not.toBe(previous);
    expect(merged['/kb']).toBe(one);
    expect(merged['/kb/sub']).not.toBe(two);
  });
  it('drops a folder that is no longer listed', () => {
    const merged = merge_listings({ '/kb': one, '/kb/sub': two }, { '/kb': [entry('/kb/a.md')] });
    expect(Object.keys(merged)).toEqual(['/kb']);
    expect(merged['/kb']).toBe(one);
  });
});
