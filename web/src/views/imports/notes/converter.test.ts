// @vitest-environment jsdom
// The converter frame as the dialog holds it: sandboxed and hidden, handed the export once it listens,
// answered only by its own window and only for the conversion under way, and deaf once ended.
import { afterEach, describe, expect, it } from 'vitest';
import { ConverterFrame, TEXT_CONVERTER_ENDED, TEXT_INVALID_IMPORT_PATH } from './converter';
import { CONVERT, FAILED, PROGRESS, READY, RESULT, type ConvertRequest } from './messages';

const exported = [{ name: 'export.zip', arrayBuffer: async () => new Uint8Array([1, 2, 3]).buffer }];

function made() {
  const host = document.createElement('div');
  document.body.append(host);
  const converter = new ConverterFrame(host, 'about:blank', 'Note converter');
  const received: ConvertRequest[] = [];
  converter.frame.contentWindow!.addEventListener('message', (event) => received.push(event.data as ConvertRequest));
  const from = (data: unknown, source: Window | null = converter.frame.contentWindow, origin = 'null') =>
    window.dispatchEvent(new MessageEvent('message', { data, origin, source }));
  return { host, converter, received, from };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

afterEach(() => document.body.replaceChildren());

describe('the converter frame', () => {
  it('is hidden and sandboxed to scripts alone', () => {
    const { converter, host } = made();
    expect(converter.frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(converter.frame.hidden).toBe(true);
    expect(host.contains(converter.frame)).toBe(true);
  });

  it('hands over the export once the frame listens, and takes its progress and result', async () => {
    const { converter, received, from } = made();
    const progress: [number, number][] = [];
    const result = converter.convert('notion', exported, [{ path: 'a.md', data: 'YQ==' }], (done, total) => progress.push([done, total]));
    await settle();
    expect(received).toHaveLength(0);
    from({ type: READY });
    await settle();
    expect(received).toHaveLength(1);
    expect(received[0]).toMatchObject({ type: CONVERT, run: 1, source: 'notion', existing: [{ path: 'a.md', data: 'YQ==' }] });
    expect(new Uint8Array(received[0]!.inputs[0]!.bytes)).toEqual(new Uint8Array([1, 2, 3]));
    // Another window, another run, or a malformed message changes nothing.
    from({ type: PROGRESS, run: 1, done: 5, total: 9 }, window);
    from({ type: PROGRESS, run: 2, done: 5, total: 9 });
    from({ type: PROGRESS, run: 1, done: 5 });
    from({ type: PROGRESS, run: 1, done: 4, total: 9 });
    const writes = [{ path: 'Trip.md', data: 'YQ==' }];
    from({ type: RESULT, run: 1, notes: 1, skipped: 0, issues: [], writes });
    await expect(result).resolves.toEqual({ notes: 1, skipped: 0, issues: [], writes });
    expect(progress).toEqual([[4, 9]]);
  });

  it.each([
    ['a path that leaves the import folder', { type: RESULT, run: 1, notes: 1, skipped: 0, issues: [], writes: [{ path: 'a/../../x.md', data: '' }] }, TEXT_INVALID_IMPORT_PATH],
    ['a failure', { type: FAILED, run: 1, message: '导出文件中没有找到笔记' }, '导出文件中没有找到笔记'],
  ])('fails the conversion on %s', async (_name, answer, reason) => {
    const { converter, from } = made();
    from({ type: READY });
    const result = converter.convert('keep', exported, [], () => undefined);
    await settle();
    from(answer);
    await expect(result).rejects.toBe(reason);
  });

  it('ends: the conversion under way fails, the frame goes, and later messages reach nothing', async () => {
    const { converter, host, from } = made();
    from({ type: READY });
    const progress: number[] = [];
    const result = converter.convert('evernote', exported, [], (done) => progress.push(done));
    await settle();
    converter.end();
    await expect(result).rejects.toBe(TEXT_CONVERTER_ENDED);
    expect(host.querySelector('iframe')).toBeNull();
    from({ type: PROGRESS, run: 1, done: 1, total: 2 });
    expect(progress).toEqual([]);
    await expect(converter.convert('evernote', exported, [], () => undefined)).rejects.toBe(TEXT_CONVERTER_ENDED);
  });
});
