import { describe, expect, it } from 'vitest';
import { sha256_hex } from '../../../lib/hash';
import {
  NOT_UTF8_READ_ONLY,
  read_only_reason,
  can_save,
  delete_draft_after_save,
  draft_record,
  folder_of,
  is_note,
  markdown_file_name,
  new_draft,
  rich_capable,
  save_target,
  saved_document,
} from './draft';

describe('a new document', () => {
  it.each([
    ['/home/kb', '/home/kb/.draft-u'],
    ['/home/kb/', '/home/kb/.draft-u'],
    ['C:\\kb\\', 'C:\\kb/.draft-u'],
    [null, '.draft-u'],
  ])('in folder %s is the draft %s', (folder, path) => {
    expect(new_draft(folder, 'Untitled.md', 'u')).toEqual({ path, name: 'Untitled.md', body: '', hash: '', is_new: true });
  });

  it('saves to the chosen folder and name', () => {
    expect(save_target('/home/kb/', 'a.md')).toBe('/home/kb/a.md');
    expect(folder_of('/home/kb/.draft-u')).toBe('/home/kb');
    expect(folder_of('.draft-u')).toBe('');
  });
});

describe('the file name of a first save', () => {
  it.each([
    ['周报', '周报.md'],
    ['  report.MD ', 'report.MD'],
    ['notes.txt', 'notes.txt.md'],
    ['con.md', null],
    ['Con', null],
    ['lpt1.draft.md', null],
    ['com0', 'com0.md'],
    ['a:b', null],
    ['a/b', null],
    ['a\\b', null],
    ['a\0b', null],
    ['', null],
    ['   ', null],
    ['.md', null],
  ])('%j gives %j', (typed, name) => {
    expect(markdown_file_name(typed)).toBe(name);
  });
});

describe('documents', () => {
  it.each([
    ['a.md', false, true],
    ['A.MARKDOWN', false, true],
    ['notes.txt', false, false],
    ['data.csv', false, false],
    ['未命名.md', true, true],
  ])('%s (new: %s) opens in the rich editor: %s', (name, is_new, rich) => {
    expect(rich_capable({ name, is_new })).toBe(rich);
  });

  it.each([
    ['---\nnuv_note: 1\n', true],
    ['\uFEFF---\r\nnuv_note: 1\n', true],
    ['---\ntitle: x\nnuv_note: 1\n', false],
    [' ---\nnuv_note: 1', false],
    ['# nuv_note:', false],
  ])('%j is a note: %s', (text, note) => {
    expect(is_note(text)).toBe(note);
  });

  it.each([
    ['a file of a folder', { path: '/kb/a.md', is_new: false }, true],
    ['a file deeper in a folder', { path: '/kb/x/y/a.md', is_new: false }, true],
    ['a file beside the folders', { path: '/kbx/a.md', is_new: false }, false],
    ['a file of a Windows folder', { path: 'C:\\kb\\a.md', is_new: false }, true],
    ['a new document anywhere', { path: '.draft-u', is_new: true }, true],
    ['a document opened read-only', { path: '/kb/a.md', is_new: false, read_only: true }, false],
  ])('%s can be saved: %s', (_name, document, saved) => {
    expect(can_save(document, [{ path: '/kb' }, { path: 'C:\\kb' }])).toBe(saved);
  });

  it('sends only the five draft keys', () => {
    const document = { path: '/a.md', name: 'a.md', body: 'old', hash: 'h', is_new: false, source_path: '/a.pdf', read_only: false };
    expect(Object.keys(draft_record(document, 'new'))).toEqual(['path', 'name', 'body', 'hash', 'is_new']);
    expect(draft_record(document, 'new').body).toBe('new');
  });

  it('takes the saved version and keeps the converted source of the same file', () => {
    const before = { path: '/kb/a.md', name: 'a.md', body: 'x', hash: 'h1', is_new: false, source_path: '/kb/a.pdf' };
    const saved = { id: 3, path: '/kb/a.md', name: 'a.md', body: 'y', hash: 'h2' };
    expect(saved_document(before, saved)).toEqual({ path: '/kb/a.md', name: 'a.md', body: 'y', hash: 'h2', is_new: false, source_path: '/kb/a.pdf' });
  });

  it.each([
    [true, 'a', 'b', true],
    [false, 'a', 'a', true],
    [false, 'a', 'a!', false],
  ])('after a save (new: %s, saved %j, now %j) the draft is deleted: %s', (was_new, saved, now, deleted) => {
    expect(delete_draft_after_save(was_new, saved, now)).toBe(deleted);
  });
});

describe('read_only_reason', () => {
  it.each([
    ['a text as the file holds it', 'plain words', 'plain words', null],
    ['a text with U+FFFD the file holds itself', 'a \uFFFD mark', 'a \uFFFD mark', null],
    ['a text shown with U+FFFD for bytes that are not UTF-8', 'caf\uFFFD', 'caf\u00e9', NOT_UTF8_READ_ONLY],
  ])('%s', async (_name, body, file, reason) => {
    expect(await read_only_reason({ body, hash: await sha256_hex(file) })).toBe(reason);
  });
});
