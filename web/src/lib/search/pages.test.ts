import { describe, expect, it } from 'vitest';
import { page_range, paged, pager_items, type PagerItem } from './results';

// A pager as text: pages by number, gaps as "…".
function shown(items: PagerItem[]): string {
  return items.map((item) => (item.kind === 'page' ? String(item.page) : '…')).join(' ');
}

describe('pages of a result', () => {
  it.each([
    // page, page size, total → first, last
    [1, 20, 45, 1, 20],
    [3, 20, 45, 41, 45],
    [2, 8, 16, 9, 16],
    [1, 20, 0, 0, 0],
    // a page beyond the last, as the service may send it, still reads as a range within the total
    [9, 20, 45, 45, 45],
  ])('page %i of size %i with %i items shows %i–%i', (page, page_size, total, first, last) => {
    expect(page_range({ page, page_size, total })).toEqual({ first, last, total });
  });

  it('needs a page control only for more than one page', () => {
    expect(paged(null)).toBe(false);
    expect(paged({ page: 1, page_size: 20, total: 20 })).toBe(false);
    expect(paged({ page: 1, page_size: 20, total: 21 })).toBe(true);
    expect(paged({ page: 1, page_size: 0, total: 5 })).toBe(false);
  });

  it.each([
    [1, 1, '1'],
    [1, 5, '1 2 3 4 5'],
    [1, 497, '1 2 3 … 497'],
    [250, 497, '1 … 248 249 250 251 252 … 497'],
    [497, 497, '1 … 495 496 497'],
    // a gap of one page shows that page
    [4, 497, '1 2 3 4 5 6 … 497'],
    [5, 9, '1 2 3 4 5 6 7 8 9'],
    // a current page out of range is held to the pages there are
    [0, 3, '1 2 3'],
    [12, 10, '1 … 8 9 10'],
  ])('page %i of %i shows %s', (current, pages, text) => {
    expect(shown(pager_items(current, pages))).toBe(text);
  });

  it('keeps a pager of many pages short', () => {
    expect(pager_items(250, 497).length).toBeLessThanOrEqual(9);
    expect(pager_items(1, 0)).toEqual([]);
  });
});
