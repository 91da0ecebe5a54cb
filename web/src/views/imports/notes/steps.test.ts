// The steps of a note import against doubles of the native commands: what is called, in which order, and
// what a failure, a retry or a close at the wrong moment leaves behind.
import { describe, expect, it } from 'vitest';
import type { ConversionResult } from './messages';
import { NoteImportSteps, TEXT_APPLE_PERMISSION, type NoteImportCommands, type Preparation } from './steps';

interface Double {
  commands: NoteImportCommands;
  calls: string[];
  fail: Partial<Record<string, unknown>>;
  release: () => void;
}

function double(options: { hold_prepare?: boolean; chosen?: string | null; existing?: { path: string; data: string }[] } = {}): Double {
  const calls: string[] = [];
  const fail: Partial<Record<string, unknown>> = {};
  let next_session = 1;
  let release = () => undefined as void;
  const step = <T>(name: string, value: () => T): Promise<T> => {
    calls.push(name);
    if (name.split(' ')[0]! in fail) return Promise.reject(fail[name.split(' ')[0]!]);
    return Promise.resolve(value());
  };
  const conversion = (existing: { path: string }[]): ConversionResult => {
    const writes = [
      { path: 'A.md', data: btoa('a') },
      { path: 'B.md', data: btoa('b') },
    ].filter((write) => !existing.some((file) => file.path === write.path));
    return { writes, notes: 2, skipped: 2 - writes.length, issues: [] };
  };
  const commands: NoteImportCommands = {
    prepare: (args) => {
      const made = (): Preparation => ({ session: next_session++, destination: `${args.destination ?? '/docs/nuv-davo/notes'}/Notion`, folders: [] });
      if (options.hold_prepare) {
        calls.push('prepare');
        return new Promise((resolve) => (release = () => resolve(made())));
      }
      return step(`prepare ${args.destination ?? 'default'}`, made);
    },
    choose_folder: () => step('choose', () => (options.chosen === undefined ? '/elsewhere' : options.chosen)),
    close: (session) => step(`close ${session}`, () => null),
    read: (session) => step(`read ${session}`, () => options.existing ?? []),
    write: (session, path) => step(`write ${session} ${path}`, () => null),
    finish: (session) => step(`finish ${session}`, () => '/docs/nuv-davo/notes/Notion'),
    converter: (session) => {
      calls.push(`converter ${session}`);
      return {
        convert: async (_source, _inputs, existing) => {
          calls.push('convert');
          if ('convert' in fail) throw fail.convert;
          return conversion(existing);
        },
        end: () => void calls.push(`end ${session}`),
      };
    },
  };
  return { commands, calls, fail, release: () => release() };
}

const inputs = [{ name: 'export.zip', arrayBuffer: async () => new ArrayBuffer(0) }];

describe('a note import', () => {
  it('prepares, reads, converts, writes each file and finishes; the finished session is not closed again', async () => {
    const d = double();
    const steps = new NoteImportSteps('notion', d.commands);
    await steps.prepare();
    expect(steps.state).toMatchObject({ phase: 'ready', session: 1, destination: '/docs/nuv-davo/notes/Notion' });
    await steps.run(inputs);
    expect(steps.state).toMatchObject({ phase: 'done', session: null, folder: '/docs/nuv-davo/notes/Notion', notes: 2, written: 2 });
    await steps.close();
    // The session's converter ends with the finish.
    expect(d.calls).toEqual(['prepare default', 'converter 1', 'read 1', 'convert', 'write 1 A.md', 'write 1 B.md', 'finish 1', 'end 1']);
  });

  it('writes only what the import folder does not hold yet', async () => {
    const d = double({ existing: [{ path: 'A.md', data: btoa('a') }] });
    const steps = new NoteImportSteps('notion', d.commands);
    await steps.prepare();
    await steps.run(inputs);
    expect(d.calls.filter((call) => call.startsWith('write'))).toEqual(['write 1 B.md']);
    expect(steps.state.skipped).toBe(1);
  });

  it('retries a failed finish without converting again, keeping the session', async () => {
    const d = double();
    const steps = new NoteImportSteps('notion', d.commands);
    await steps.prepare();
    d.fail.finish = 'NUV 请求等待超时';
    await steps.run(inputs);
    expect(steps.state).toMatchObject({ phase: 'failed', failed_step: 'finish', error: 'NUV 请求等待超时', session: 1 });
    delete d.fail.finish;
    await steps.retry();
    expect(steps.state.phase).toBe('done');
    expect(d.calls.filter((call) => call === 'convert')).toHaveLength(1);
    expect(d.calls.filter((call) => call.startsWith('finish'))).toEqual(['finish 1', 'finish 1']);
  });

  it('runs a failed conversion again from the start', async () => {
    const d = double();
    const steps = new NoteImportSteps('notion', d.commands);
    await steps.prepare();
    d.fail.convert = '所选文件不是 ZIP 压缩包';
    await steps.run(inputs);
    expect(steps.state).toMatchObject({ phase: 'failed', failed_step: 'convert', error: '所选文件不是 ZIP 压缩包' });
    delete d.fail.convert;
    await steps.retry();
    expect(steps.state.phase).toBe('done');
    expect(d.calls.filter((call) => call.startsWith('read'))).toHaveLength(2);
    // The retry converts in a new frame of the same session.
    expect(d.calls.filter((call) => /^(converter|end) /.test(call))).toEqual(['converter 1', 'end 1', 'converter 1', 'end 1']);
  });

  it('closes the open session and prepares again for another save location; a cancelled picker changes nothing', async () => {
    const d = double();
    const steps = new NoteImportSteps('notion', d.commands);
    await steps.prepare();
    await steps.choose('destination');
    expect(steps.state).toMatchObject({ phase: 'ready', session: 2, destination: '/elsewhere/Notion' });
    const cancelled = double({ chosen: null });
    const other = new NoteImportSteps('notion', cancelled.commands);
    await other.prepare();
    await other.choose('destination');
    expect(cancelled.calls).toEqual(['prepare default', 'converter 1', 'choose']);
    expect(d.calls).toEqual(['prepare default', 'converter 1', 'choose', 'end 1', 'close 1', 'prepare /elsewhere', 'converter 2']);
  });

  it('closes a session whose preparation returns after the dialog closed', async () => {
    const d = double({ hold_prepare: true });
    const steps = new NoteImportSteps('notion', d.commands);
    const preparing = steps.prepare();
    await steps.close();
    d.release();
    await preparing;
    expect(d.calls).toEqual(['prepare', 'close 1']);
    expect(steps.state.phase).toBe('closed');
  });

  it('stops writing when the dialog closes during the import, and closes the session', async () => {
    const d = double();
    const steps = new NoteImportSteps('notion', d.commands, (state) => {
      if (state.phase === 'writing' && state.written === 1) void steps.close();
    });
    await steps.prepare();
    await steps.run(inputs);
    expect(d.calls).toEqual(['prepare default', 'converter 1', 'read 1', 'convert', 'write 1 A.md', 'end 1', 'close 1']);
  });

  it.each([
    [TEXT_APPLE_PERMISSION, true],
    ['Apple Notes 导入仅支持 macOS', false],
    ['Error: 未知的导入来源', false],
  ])('shows the preparation failure %j (guide: %s)', async (text, guide) => {
    const d = double();
    d.fail.prepare = text;
    const steps = new NoteImportSteps('apple', d.commands);
    await steps.prepare();
    expect(steps.state).toMatchObject({ phase: 'failed', failed_step: 'prepare', permission_required: guide, error: text.replace(/^Error: /, '') });
  });
});
