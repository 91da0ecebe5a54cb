// Names with bidirectional controls are shown as stored: the controls as marks, the name isolated.
import { describe, expect, it } from 'vitest';
import { marked_text, name_parts, name_text } from './name_text';

const FSI = '\u2068';
const PDI = '\u2069';

describe('names with bidirectional controls', () => {
  it.each([
    ['invoice\u202Efdp.md', 'invoice<U+202E>fdp.md', ['invoice', '#U+202E', 'fdp.md']],
    ['report\u202Egpj.exe', 'report<U+202E>gpj.exe', ['report', '#U+202E', 'gpj.exe']],
    ['\u202A\u202B\u202C\u202D', '<U+202A><U+202B><U+202C><U+202D>', ['#U+202A', '#U+202B', '#U+202C', '#U+202D']],
    ['a\u2066b\u2067c\u2068d\u2069', 'a<U+2066>b<U+2067>c<U+2068>d<U+2069>', ['a', '#U+2066', 'b', '#U+2067', 'c', '#U+2068', 'd', '#U+2069']],
    ['plain name.md', 'plain name.md', ['plain name.md']],
    ['笔记 \u05e9\u05dc\u05d5\u05dd.md', '笔记 \u05e9\u05dc\u05d5\u05dd.md', ['笔记 \u05e9\u05dc\u05d5\u05dd.md']],  // right-to-left letters stay
    ['marks \u200F\u200E kept', 'marks \u200F\u200E kept', ['marks \u200F\u200E kept']],  // no embedding, override or isolate
    ['', '', ['']],
  ])('%j', (name, text, parts) => {
    expect(name_text(name)).toBe(text === name ? name : FSI + text + PDI);
    expect(name_parts(name).map((p) => (p.mark ? `#${p.text}` : p.text))).toEqual(parts);
    // Nothing of the name is lost: its plain runs stay in order around the marks.
    expect(name_parts(name).filter((p) => !p.mark).map((p) => p.text).join('')).toBe(name.replace(/[\u202A-\u202E\u2066-\u2069]/g, ''));
  });
});

describe('marked text', () => {
  it('marks the controls and adds no isolate of its own', () => {
    expect(marked_text('/kb/invoice\u202Efdp.md')).toBe('/kb/invoice<U+202E>fdp.md');
    expect(marked_text('/kb/plain.md')).toBe('/kb/plain.md');
  });
});
