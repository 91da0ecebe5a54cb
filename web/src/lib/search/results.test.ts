// Snippets of search results: Markdown shown without its syntax, and nothing else taken from the text.
import { describe, expect, it } from 'vitest';
import { plain_text, snippet } from './results';

describe('a Markdown passage as plain text', () => {
  it.each([
    ['underscores inside names', 'Use `Z_NO_COMPRESSION` or snake_case_name.', 'Use Z_NO_COMPRESSION or snake_case_name.'],
    ['emphasis with underscores and stars', 'An _em_ word, __strong__ and **bold** and *it*.', 'An em word, strong and bold and it.'],
    ['a constant in a sentence', 'Set MAX_SIZE_BYTES to 10.', 'Set MAX_SIZE_BYTES to 10.'],
    ['an underscore alone', 'a _ b', 'a _ b'],
    ['headings, lists and links', '# Title\n\n- [a link](https://x.example) and ![pic](p.png)', 'Title a link and pic'],
    ['markup inside a code span', 'Wrap it in `<div class="x">` and `a * b`, then <br> go.', 'Wrap it in <div class="x"> and a * b, then go.'],
    ['a fenced block as written', 'Run:\n\n```html\n<p>**hi**</p>\n```\n\nafter *it*', 'Run: <p>**hi**</p> after it'],
    ['a fence in a list item, a longer closing fence', '1. step\n\n    ~~~sh\n    echo <x> | tr\n    ~~~~\n2. *done*', 'step echo <x> | tr done'],
    ['a passage cut inside a block', '```\nlet a = b * c;', 'let a = b * c;'],
    ['an HTML image by its alternative text', '<p align="center"><img src="logo.svg" alt="Acme logo" width="80"></p>', 'Acme logo'],
  ])('%s', (_name, text, plain) => {
    expect(plain_text(text, 'notes.md')).toBe(plain);
  });
});

describe('a snippet', () => {
  it('of a passage that is markup alone shows it as written, not as nothing', () => {
    const text = '<p align="center">\n  <a href="https://x.example"><img src="badge.svg"></a>\n</p>';
    expect(snippet(text, 'README.md', ['badge']).map((part) => part.text).join('')).toBe(
      '<p align="center"> <a href="https://x.example"><img src="badge.svg"></a> </p>',
    );
    expect(snippet(text, 'README.md', ['badge']).find((part) => part.mark)?.text).toBe('badge');
    expect(snippet('   \n ', 'README.md', ['x'])).toEqual([]);
  });
});
