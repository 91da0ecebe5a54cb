import { describe, expect, it } from 'vitest';
import { place_labels, LABEL_HEIGHT, LABEL_MARGIN, type Box, type LabelCandidate } from './labels';

const dot = (key: string, x: number, y: number, priority = 0, width = 100, forced = false): LabelCandidate => ({ key, x, y, radius: 5, width, priority, forced });

// The boxes of the placed names, as the placement sees them (without its gap), to check them against each other.
function boxes(candidates: LabelCandidate[], placed: Map<string, 'right' | 'left'>): Box[] {
  return candidates.flatMap((c) => {
    const side = placed.get(c.key);
    if (!side) return [];
    const start = c.radius + LABEL_MARGIN;
    const left = side === 'right' ? c.x + start : c.x - start - c.width;
    return [{ left, right: left + c.width, top: c.y - LABEL_HEIGHT / 2, bottom: c.y + LABEL_HEIGHT / 2 }];
  });
}
const overlap = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

describe('names on the graph', () => {
  it('keeps the more connected name where two would cover each other, and moves a name left to fit', () => {
    const cases: { name: string; dots: LabelCandidate[]; placed: Record<string, string> }[] = [
      { name: 'apart', dots: [dot('a', 50, 50), dot('b', 50, 120)], placed: { a: 'right', b: 'right' } },
      { name: 'same line, close', dots: [dot('a', 50, 50, 1), dot('b', 90, 52, 5)], placed: { b: 'right' } },
      // b's right side meets a's name; its left side is free.
      { name: 'moved left', dots: [dot('a', 300, 50, 9), dot('b', 290, 54, 1)], placed: { a: 'right', b: 'left' } },
      { name: 'at the right edge', dots: [dot('a', 560, 300)], placed: { a: 'left' } },
      { name: 'nowhere to go', dots: [dot('a', 60, 300, 0, 580)], placed: {} },
      { name: 'forced wins', dots: [dot('a', 50, 50, 9), dot('b', 60, 50, 0, 100, true)], placed: { b: 'right' } },
      { name: 'empty name', dots: [dot('a', 50, 50, 0, 0)], placed: {} },
    ];
    for (const c of cases) {
      expect(Object.fromEntries(place_labels(c.dots, 600, 400)), c.name).toEqual(c.placed);
    }
  });

  it('leaves out names under the controls laid over the canvas', () => {
    const controls: Box[] = [{ left: 0, top: 360, right: 600, bottom: 400 }];
    expect([...place_labels([dot('a', 50, 365), dot('b', 50, 200)], 600, 400, controls).keys()]).toEqual(['b']);
  });

  it('never lets two names of a dense graph cover each other', () => {
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const dots = Array.from({ length: 2000 }, (_, i) => dot(`n${i}`, random() * 1200, random() * 800, Math.floor(random() * 20), 40 + random() * 200));
    const placed = place_labels(dots, 1200, 800);
    const shown = boxes(dots, placed);
    expect(shown.length).toBeGreaterThan(40);
    for (let i = 0; i < shown.length; i++) {
      const a = shown[i]!;
      expect(a.left >= 0 && a.right <= 1200 && a.top >= 0 && a.bottom <= 800).toBe(true);
      for (let j = i + 1; j < shown.length; j++) expect(overlap(a, shown[j]!)).toBe(false);
    }
  });
});
