import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { contrast_ratio, pair_contrast, parse_colour, theme_properties, type Pair } from './contrast';

const css = readFileSync(new URL('../../app.css', import.meta.url), 'utf8');
const themes = theme_properties(css);

// Every text colour of the interface over every background it is shown on.
const PAIRS: Pair[] = [
  { text: '--fg', background: ['--bg'] },
  { text: '--fg', background: ['--bg-sidebar'] },
  { text: '--fg', background: ['--bg-raised'] },
  { text: '--fg', background: ['--bg-active', '--bg-sidebar'] },      // the selected folder
  { text: '--fg', background: ['--bg-hover', '--bg-sidebar'] },       // rows under the pointer
  { text: '--fg-muted', background: ['--bg'] },
  { text: '--fg-muted', background: ['--bg-sidebar'] },
  { text: '--fg-muted', background: ['--bg-raised'] },
  { text: '--fg-muted', background: ['--bg-hover', '--bg'] },         // the navigation's track
  { text: '--fg-muted', background: ['--accent-soft', '--bg'] },      // the "opening a file" strip
  { text: '--fg-faint', background: ['--bg-sidebar'] },               // the heading "文件夹管理"
  { text: '--fg-faint', background: ['--bg-raised'] },                // the start failure's hint
  { text: '--fg-faint', background: ['--bg'] },
  { text: '--accent-fg', background: ['--accent'] },                  // primary buttons
  { text: '--danger', background: ['--bg-raised'] },                  // danger buttons and menu entries
  { text: '--danger', background: ['--bg'] },
  { text: '--danger', background: ['--bg-sidebar'] },
  { text: '--bg', background: ['--fg'] },                             // the notice bar
];

describe('theme contrast', () => {
  for (const theme of ['light', 'dark'] as const) {
    for (const pair of PAIRS) {
      it(`${theme}: ${pair.text} on ${pair.background.join(' over ')} is at least 4.5:1`, () => {
        expect(pair_contrast(themes[theme], pair)).toBeGreaterThanOrEqual(4.5);
      });
    }
  }

  it('reads the colour forms of the style sheet', () => {
    expect(parse_colour('#fff')).toEqual({ r: 255, g: 255, b: 255, a: 1 });
    expect(parse_colour(' #1c1f24 ')).toEqual({ r: 28, g: 31, b: 36, a: 1 });
    expect(parse_colour('rgba(15, 23, 42, 0.055)')).toEqual({ r: 15, g: 23, b: 42, a: 0.055 });
    expect(parse_colour('rgb(1,2,3)')).toEqual({ r: 1, g: 2, b: 3, a: 1 });
    expect(parse_colour('var(--x)')).toBeNull();
    expect(contrast_ratio({ r: 0, g: 0, b: 0 }, { r: 255, g: 255, b: 255 })).toBeCloseTo(21, 5);
  });

  it('finds both themes and a translucent background needs an opaque one beneath', () => {
    expect(themes.light.get('--bg')).toBe('#f7f7f5');
    expect(themes.dark.get('--bg')).toBe('#17181b');
    expect(themes.dark.get('--radius')).toBe(themes.light.get('--radius'));
    expect(() => pair_contrast(themes.light, { text: '--fg', background: ['--bg-hover'] })).toThrow(/not opaque/);
  });
});
