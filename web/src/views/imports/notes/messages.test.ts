// What the note-import dialog takes from its converter frame, and what the frame takes from the dialog:
// only the exact forms, only from the frame's own window with the opaque origin, and only paths that stay
// inside the import folder.
import { describe, expect, it } from 'vitest';
import { CONVERT, convert_request, converter_message, FAILED, is_relative_import_path, PROGRESS, READY, RESULT } from './messages';

const frame = { name: 'the converter frame' } as unknown as Window;
const other = { name: 'another window' } as unknown as Window;
const from_frame = (data: unknown, origin = 'null', source: Window | null = frame) => converter_message({ data, origin, source } as MessageEvent, frame);

const RESULT_MESSAGE = {
  type: RESULT,
  run: 1,
  notes: 2,
  skipped: 1,
  issues: [{ name: 'a.html', reason: 'bad' }],
  writes: [{ path: 'Notes/Trip.md', data: 'YQ==' }],
};

describe('messages from the converter frame', () => {
  it.each([
    ['ready', { type: READY }],
    ['progress', { type: PROGRESS, run: 3, done: 0, total: 0 }],
    ['progress at its end', { type: PROGRESS, run: 3, done: 7, total: 7 }],
    ['a result', RESULT_MESSAGE],
    ['an empty result', { ...RESULT_MESSAGE, issues: [], writes: [] }],
    ['a failure', { type: FAILED, run: 2, message: '所选文件不是 ZIP 压缩包' }],
  ])('takes %s', (_name, data) => {
    expect(from_frame(data)).toEqual(data);
  });

  it('cuts a long failure text', () => {
    const message = from_frame({ type: FAILED, run: 1, message: 'x'.repeat(10_000) });
    expect(message?.type === FAILED && message.message.length).toBe(4096);
  });

  it.each([
    ['another window', { type: READY }, 'null', other],
    ['no window', { type: READY }, 'null', null],
    ['an origin that is not opaque', { type: READY }, 'http://127.0.0.1:4000', frame],
    ['the interface origin', RESULT_MESSAGE, 'nuv://localhost', frame],
  ])('ignores a message from %s', (_name, data, origin, source) => {
    expect(from_frame(data, origin, source)).toBeNull();
  });

  it.each([
    ['null', null],
    ['a string', 'nuv-notes-ready'],
    ['an array', [READY]],
    ['no type', { run: 1 }],
    ['an unknown type', { type: 'nuv-notes-write', run: 1, path: 'a.md', data: '' }],
    ['a type of the reader', { type: 'nuv-fold-ready' }],
    ['the dialog’s own request', { type: CONVERT, run: 1, source: 'notion', inputs: [], existing: [] }],
    ['an extra member', { type: READY, command: 'write_note_import_file' }],
    ['progress without its run', { type: PROGRESS, done: 1, total: 2 }],
    ['progress of run 0', { type: PROGRESS, run: 0, done: 1, total: 2 }],
    ['progress with a text count', { type: PROGRESS, run: 1, done: '1', total: 2 }],
    ['progress past its total', { type: PROGRESS, run: 1, done: 3, total: 2 }],
    ['progress with a fraction', { type: PROGRESS, run: 1, done: 0.5, total: 2 }],
    ['progress with a negative count', { type: PROGRESS, run: 1, done: -1, total: 2 }],
    ['a result without writes', { ...RESULT_MESSAGE, writes: undefined }],
    ['a result with writes as an object', { ...RESULT_MESSAGE, writes: { 0: { path: 'a.md', data: '' } } }],
    ['a result with a write of numbers', { ...RESULT_MESSAGE, writes: [{ path: 1, data: '' }] }],
    ['a result with a write of an extra member', { ...RESULT_MESSAGE, writes: [{ path: 'a.md', data: '', session: 9 }] }],
    ['a result with a write missing its data', { ...RESULT_MESSAGE, writes: [{ path: 'a.md' }] }],
    ['a result with data that is no Base64', { ...RESULT_MESSAGE, writes: [{ path: 'a.md', data: 'a b=' }] }],
    ['a result with unpadded Base64', { ...RESULT_MESSAGE, writes: [{ path: 'a.md', data: 'YQ' }] }],
    ['a result with a null write', { ...RESULT_MESSAGE, writes: [null] }],
    ['a result with a malformed issue', { ...RESULT_MESSAGE, issues: [{ name: 'a' }] }],
    ['a result with an overlong issue', { ...RESULT_MESSAGE, issues: [{ name: 'a', reason: 'x'.repeat(5000) }] }],
    ['a result with a negative note count', { ...RESULT_MESSAGE, notes: -1 }],
    ['a result with a session', { ...RESULT_MESSAGE, session: 1 }],
    ['a failure without its text', { type: FAILED, run: 1 }],
    ['a failure with an object', { type: FAILED, run: 1, message: { text: 'x' } }],
    ['a result of another prototype', Object.assign(Object.create({ inherited: true }), RESULT_MESSAGE)],
  ])('ignores %s', (_name, data) => {
    expect(from_frame(data)).toBeNull();
  });
});

describe('the request the frame takes', () => {
  const bytes = new ArrayBuffer(4);
  const request = { type: CONVERT, run: 1, source: 'evernote', inputs: [{ name: 'a.enex', bytes }], existing: [{ path: 'a.md', data: 'YQ==' }] };

  it('takes the exact form', () => {
    expect(convert_request(request)).toEqual(request);
  });

  it.each([
    ['another type', { ...request, type: READY }],
    ['an unknown source', { ...request, source: 'onenote' }],
    ['bytes as an array', { ...request, inputs: [{ name: 'a.enex', bytes: [1, 2] }] }],
    ['bytes as a typed array', { ...request, inputs: [{ name: 'a.enex', bytes: new Uint8Array(4) }] }],
    ['an existing file of no Base64', { ...request, existing: [{ path: 'a.md', data: '*' }] }],
    ['an extra member', { ...request, session: 5 }],
    ['no run', { ...request, run: undefined }],
  ])('ignores %s', (_name, data) => {
    expect(convert_request(data)).toBeNull();
  });
});

describe('paths that the converter names', () => {
  it.each(['', '/x.md', '\\x.md', 'C:/x.md', 'c:x.md', './x.md', 'a/../x.md', '..\\x.md', '..', '/', 'a/..', '//server/share/x.md', '.\\x.md', '//'])(
    'refuses %j',
    (path) => {
      expect(is_relative_import_path(path)).toBe(false);
    },
  );

  it.each(['a//b.md', 'a/./b.md', 'Notes\\Trip.md', 'x.md', 'a/b/', 'Trip plan/Packing 1.md', '...md', 'a/..b/c.md', '日记/一月.md'])('takes %j', (path) => {
    expect(is_relative_import_path(path)).toBe(true);
  });
});
