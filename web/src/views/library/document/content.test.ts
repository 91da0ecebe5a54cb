import { describe, expect, it } from 'vitest';
import { changed_since, document_content, preview_content, text_reader } from './content';
import { base_name } from '../../../lib/paths';
import { LARGE_TEXT } from '../../../lib/readers';

describe('what the file preview shows', () => {
  it.each([
    // name, indexed, browser mode, content
    ['paper.pdf', true, false, { kind: 'pdf' }],
    ['paper.PDF', false, false, { kind: 'pdf' }],
    // Browser mode has no PDF preview: the text the service made of it.
    ['paper.pdf', true, true, { kind: 'text', indexed: true }],
    ['song.MP3', false, false, { kind: 'media', media: 'audio' }],
    ['clip.MOV', false, false, { kind: 'media', media: 'video' }],
    // Browser mode plays nothing: the text the service made of it.
    ['clip.mp4', false, true, { kind: 'text', indexed: false }],
    // An indexed media file reads as its transcript.
    ['talk.m4a', true, false, { kind: 'text', indexed: true }],
    ['photo.JPG', false, false, { kind: 'image' }],
    ['photo.png', true, false, { kind: 'image' }],
    ['notes.md', true, false, { kind: 'text', indexed: true }],
    ['data.csv', false, false, { kind: 'text', indexed: false }],
    ['mp3', false, false, { kind: 'text', indexed: false }],
  ] as const)('%s (indexed %s, browser %s)', (name, indexed, browser, content) => {
    expect(preview_content(name, indexed, browser)).toEqual(content);
  });
});

describe('what the document view shows', () => {
  it.each([
    ['paper.pdf', true, false, { kind: 'pdf' }],
    ['photo.webp', true, false, { kind: 'image' }],
    // The document view reads media files as their text, never plays them.
    ['song.mp3', true, false, { kind: 'text', indexed: true }],
    ['song.mp3', false, false, { kind: 'text', indexed: false }],
    ['readme.txt', false, false, { kind: 'text', indexed: false }],
  ] as const)('%s (indexed %s, browser %s)', (name, indexed, browser, content) => {
    expect(document_content(name, indexed, browser)).toEqual(content);
  });
});

describe('the reader of a text', () => {
  it.each([
    ['a.md', 10, 'markdown'],
    ['a.MARKDOWN', 10, 'markdown'],
    ['a.txt', 10, 'plain'],
    ['a.md', LARGE_TEXT, 'large'],
    ['a.txt', LARGE_TEXT + 1, 'large'],
    // The text of a PDF or an image (browser mode, conversions) is read as text.
    ['a.pdf', 10, 'plain'],
    ['a.png', LARGE_TEXT, 'large'],
  ] as const)('%s of %d characters', (name, length, kind) => {
    expect(text_reader(name, 'x'.repeat(length))).toBe(kind);
  });
});

describe('the changed-file note', () => {
  it.each([
    ['a', 'a', false],
    ['a', 'b', true],
    // Nothing to compare: no note.
    [null, 'b', false],
    ['a', null, false],
  ] as const)('shown %s, current %s', (shown, current, note) => {
    expect(changed_since(shown, current)).toBe(note);
  });
});

describe('base names', () => {
  it.each([
    ['/home/me/notes/a.md', 'a.md'],
    ['C:\\Users\\me\\b.txt', 'b.txt'],
    ['/home/me/folder/', 'folder'],
    ['plain', 'plain'],
  ])('%s', (path, name) => expect(base_name(path)).toBe(name));
});
