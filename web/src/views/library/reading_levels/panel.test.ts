import { describe, expect, it, vi } from 'vitest';
import type { FoldDocument, FoldProgress, FoldResult } from '../../../lib/records';
import type { Extraction } from './extract';
import { external_link, frame_message } from './messages';
import {
  FoldPanel,
  LEVEL_BUTTONS,
  TEXT_NOTHING_TO_FOLD,
  TEXT_SOURCE_CHANGED,
  TEXT_STOPPED,
  failure_of,
  pressed_button,
  progress_after_event,
  progress_label,
  progress_step,
  read_progress,
  type PanelDeps,
} from './panel';

const doc = (text: string): FoldDocument => ({ title: 'd', sections: [{ id: 0, title: '', depth: 1, units: [{ id: 0, kind: 'paragraph', sentences: [text] }], tables: [] }] });
const extraction = (text: string): Extraction => ({ html: `<p>${text}</p>`, document: doc(text), units: doc(text).sections[0]!.units });
const RESULT: FoldResult = { units: [], sections: [], warnings: [] };

interface Pending {
  id: string;
  resolve: (result: FoldResult) => void;
  reject: (error: unknown) => void;
}

// A panel with doubles of the commands, the event source, the timer and the editor.
function harness(initial = 'Text.') {
  let text = initial;
  let ids = 0;
  const folds: Pending[] = [];
  const cancels: string[] = [];
  const listeners = new Set<(p: FoldProgress) => void>();
  const ticks = new Set<() => void>();
  let cancel_failure: unknown = null;
  const deps: PanelDeps = {
    extract: () => extraction(text),
    fold: (id) => new Promise((resolve, reject) => folds.push({ id, resolve, reject })),
    cancel: async (id) => {
      cancels.push(id);
      if (cancel_failure !== null) throw cancel_failure;
    },
    listen: async (handler) => {
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
    new_id: () => `fold-${(ids += 1)}`,
    every: (_, tick) => {
      ticks.add(tick);
      return () => ticks.delete(tick);
    },
    save_scroll: vi.fn(),
    restore_scroll: vi.fn(async () => undefined),
    log: vi.fn(),
  };
  const panel = new FoldPanel(deps);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    panel,
    deps,
    folds,
    cancels,
    listeners,
    ticks,
    settle,
    edit: (next: string) => (text = next),
    emit: (p: FoldProgress) => listeners.forEach((l) => l(p)),
    tick: () => ticks.forEach((t) => t()),
    fail_cancel: (error: unknown) => (cancel_failure = error),
  };
}

describe('progress', () => {
  it.each([
    [0, 1],
    [29.5, 30.5],
    [30, 30.5],
    [59.9, 60.4],
    [60, 60.2],
    [89.9, 90],
    [90, 90],
    [95, 95],
  ])('the timer takes %s to %s', (from, to) => {
    expect(progress_step(from)).toBeCloseTo(to, 5);
  });

  it('events never take it back nor past 99', () => {
    expect(progress_after_event(40, 20)).toBe(40);
    expect(progress_after_event(40, 70)).toBe(70);
    expect(progress_after_event(40, 100)).toBe(99);
  });

  it.each([
    [{ active: true, ready: false, busy: false, stage: 'summarizing' }, '正在准备阅读器…'],
    [{ active: false, ready: false, busy: true, stage: 'preparing' }, '正在检查缓存…'],
    [{ active: false, ready: false, busy: true, stage: 'summarizing' }, '正在汇总章节…'],
    [{ active: false, ready: false, busy: true, stage: 'folding' }, '正在生成阅读层级…'],
  ])('labels %j as %s', (view, label) => {
    expect(progress_label(view)).toBe(label);
  });

  it('reads only progress payloads of their form', () => {
    expect(read_progress({ id: 'a', stage: 's', percent: 5 })).toEqual({ id: 'a', stage: 's', percent: 5 });
    for (const bad of [null, 'x', { id: 1, stage: 's', percent: 5 }, { id: 'a', stage: 's' }, { id: 'a', stage: 's', percent: Number.NaN }]) {
      expect(read_progress(bad)).toBeNull();
    }
  });

  it('presses the level button at 4 minus the level while the reader is shown, else the full text', () => {
    expect(LEVEL_BUTTONS[pressed_button({ active: true, level: 3 })]).toBe('简述');
    expect(LEVEL_BUTTONS[pressed_button({ active: true, level: 0 })]).toBe('卡片');
    expect(LEVEL_BUTTONS[pressed_button({ active: false, level: 1 })]).toBe('全文');
  });

  it('shows command errors as they came, its own texts plain and other failures in their string form', () => {
    expect(failure_of('NUV 服务连接失败：x')).toBe('NUV 服务连接失败：x');
    expect(failure_of(new Error(TEXT_SOURCE_CHANGED))).toBe(TEXT_SOURCE_CHANGED);
    expect(failure_of(new TypeError('bad'))).toBe('TypeError: bad');
  });
});

describe('the panel', () => {
  it('opens busy, follows progress, and shows the reader with the reply', async () => {
    const h = harness();
    const opened = h.panel.open();
    await h.settle();
    expect(h.panel.state).toMatchObject({ open: true, busy: true, active: false, progress: 1, stage: 'preparing', fold_id: 'fold-1' });
    h.tick();
    expect(h.panel.state.progress).toBe(2);
    h.emit({ id: 'fold-1', stage: 'summarizing', percent: 50 });
    expect(h.panel.state).toMatchObject({ progress: 50, stage: 'summarizing' });
    h.emit({ id: 'other', stage: 'x', percent: 80 });
    expect(h.panel.state.progress).toBe(50);
    h.folds[0]!.resolve({ ...RESULT, warnings: ['w'] });
    await opened;
    expect(h.panel.state).toMatchObject({ busy: false, active: true, progress: 100, level: 3, fold_id: '', warned: true });
    expect(h.listeners.size).toBe(0);
    expect(h.ticks.size).toBe(0);
    expect(h.panel.cache?.result.warnings).toEqual(['w']);
  });

  it('reopening an unchanged document uses the cached result without a request', async () => {
    const h = harness();
    const opened = h.panel.open();
    await h.settle();
    h.folds[0]!.resolve(RESULT);
    await opened;
    await h.panel.close();
    expect(h.deps.restore_scroll).toHaveBeenCalledTimes(1);
    await h.panel.open();
    expect(h.folds).toHaveLength(1);
    expect(h.panel.state.active).toBe(true);
    // Edited: a new fold.
    await h.panel.close();
    h.edit('Changed.');
    void h.panel.open();
    await h.settle();
    expect(h.folds).toHaveLength(2);
  });

  it('does not send a document without units or tables', async () => {
    const h = harness();
    h.deps.extract = () => ({ html: '<h1>x</h1>', document: { title: 'x', sections: [{ id: 0, title: 'x', depth: 1, units: [], tables: [] }] }, units: [] });
    await h.panel.open();
    expect(h.folds).toHaveLength(0);
    expect(h.panel.state).toMatchObject({ error: TEXT_NOTHING_TO_FOLD, busy: false, open: true });
  });

  it('closing during a fold keeps it running; reopening shows its progress; the reply does not open the reader', async () => {
    const h = harness();
    const opened = h.panel.open();
    await h.settle();
    await h.panel.close();
    expect(h.panel.state).toMatchObject({ open: false, busy: true });
    expect(h.deps.restore_scroll).not.toHaveBeenCalled();
    await h.panel.open();
    expect(h.folds).toHaveLength(1);
    expect(h.panel.state).toMatchObject({ open: true, busy: true });
    await h.panel.close();
    h.folds[0]!.resolve(RESULT);
    await opened;
    expect(h.panel.state).toMatchObject({ open: false, active: false, busy: false });
    await h.panel.open();
    expect(h.panel.state.active).toBe(true);
    expect(h.folds).toHaveLength(1);
  });

  it('an edit during the fold discards the reply; retrying folds the edited text under a new id', async () => {
    const h = harness('Before.');
    const opened = h.panel.open();
    await h.settle();
    h.edit('After.');
    h.folds[0]!.resolve(RESULT);
    await opened;
    expect(h.panel.state).toMatchObject({ error: TEXT_SOURCE_CHANGED, active: false, busy: false });
    expect(h.panel.cache).toBeNull();
    const retried = h.panel.retry();
    await h.settle();
    expect(h.folds[1]!.id).toBe('fold-2');
    h.folds[1]!.resolve(RESULT);
    await retried;
    expect(h.panel.state).toMatchObject({ active: true, error: '' });
  });

  it('a failed fold shows its text and keeps no result', async () => {
    const h = harness();
    const opened = h.panel.open();
    await h.settle();
    h.folds[0]!.reject('NUV 服务连接失败：refused');
    await opened;
    expect(h.panel.state).toMatchObject({ error: 'NUV 服务连接失败：refused', busy: false, active: false });
    expect(h.panel.cache).toBeNull();
  });

  it('stopping cancels at the service; a late reply and late events of the stopped fold change nothing', async () => {
    const h = harness();
    const first = h.panel.open();
    await h.settle();
    const listener = [...h.listeners][0]!;
    await h.panel.stop();
    expect(h.cancels).toEqual(['fold-1']);
    expect(h.panel.state).toMatchObject({ busy: false, active: false, error: TEXT_STOPPED, fold_id: '' });
    // Another fold at once.
    await h.panel.close();
    h.edit('Again.');
    const second = h.panel.open();
    await h.settle();
    listener({ id: 'fold-1', stage: 'late', percent: 90 });
    h.emit({ id: 'fold-1', stage: 'late', percent: 90 });
    expect(h.panel.state).toMatchObject({ stage: 'preparing', progress: 1, fold_id: 'fold-2' });
    h.folds[0]!.resolve(RESULT);
    await first;
    expect(h.panel.state).toMatchObject({ busy: true, fold_id: 'fold-2', active: false });
    h.folds[1]!.resolve(RESULT);
    await second;
    expect(h.panel.state).toMatchObject({ busy: false, active: true });
  });

  it('a failed cancel replaces the stop message with its text', async () => {
    const h = harness();
    void h.panel.open();
    await h.settle();
    h.fail_cancel('NUV 服务连接失败：gone');
    await h.panel.stop();
    expect(h.panel.state.error).toBe('NUV 服务连接失败：gone');
  });

  it('removed while folding: the fold is cancelled, a failure only logged, and nothing changes after', async () => {
    const h = harness();
    const opened = h.panel.open();
    await h.settle();
    h.fail_cancel('x');
    h.panel.remove();
    await h.settle();
    expect(h.cancels).toEqual(['fold-1']);
    expect(h.deps.log).toHaveBeenCalledWith('x');
    expect(h.listeners.size).toBe(0);
    h.folds[0]!.resolve(RESULT);
    await opened;
    expect(h.panel.state.active).toBe(false);
  });

  it('a listener set up after the fold was stopped is removed at once', async () => {
    const h = harness();
    let release: () => void = () => undefined;
    h.deps.listen = (handler) =>
      new Promise((resolve) => {
        release = () => {
          h.listeners.add(handler);
          resolve(() => h.listeners.delete(handler));
        };
      });
    const opened = h.panel.open();
    await h.panel.stop();
    release();
    await opened;
    expect(h.listeners.size).toBe(0);
    expect(h.folds).toHaveLength(0);
  });

  it('the reader reports: ready clears the error, a level is kept, an error hides the reader', async () => {
    const h = harness();
    const opened = h.panel.open();
    await h.settle();
    h.panel.reader_ready();
    expect(h.panel.state.ready).toBe(false);
    h.folds[0]!.resolve(RESULT);
    await opened;
    h.panel.reader_ready();
    h.panel.reader_level(1);
    expect(h.panel.state).toMatchObject({ ready: true, level: 1 });
    h.panel.reader_failed('Reader broke');
    expect(h.panel.state).toMatchObject({ error: 'Reader broke', active: false, ready: false });
    // Not active: later reports are ignored.
    h.panel.reader_level(4);
    expect(h.panel.state.level).toBe(1);
  });
});

describe('messages from the reader frame', () => {
  const frame = {} as Window;
  const other = {} as Window;
  const from = (data: unknown, source: Window | null = frame, origin = 'null') => frame_message({ data, source, origin } as MessageEvent, frame);

  it.each([
    ['ready', { type: 'nuv-fold-ready' }, { type: 'nuv-fold-ready' }],
    ['a level', { type: 'nuv-fold-level', level: 2 }, { type: 'nuv-fold-level', level: 2 }],
    ['a link', { type: 'nuv-fold-link', href: 'https://x.example/' }, { type: 'nuv-fold-link', href: 'https://x.example/' }],
    ['an error', { type: 'nuv-fold-error', message: 'boom' }, { type: 'nuv-fold-error', message: 'boom' }],
    ['a level out of range', { type: 'nuv-fold-level', level: 5 }, null],
    ['a fractional level', { type: 'nuv-fold-level', level: 1.5 }, null],
    ['a level as text', { type: 'nuv-fold-level', level: '2' }, null],
    ['a link that is no text', { type: 'nuv-fold-link', href: {} }, null],
    ['an unknown type', { type: 'nuv-fold-init' }, null],
    ['no object', 'nuv-fold-ready', null],
    ['null', null, null],
  ])('%s', (_, data, expected) => {
    expect(from(data)).toEqual(expected);
  });

  it('ignores a message from another window, or from a window of a real origin', () => {
    expect(from({ type: 'nuv-fold-ready' }, other)).toBeNull();
    expect(from({ type: 'nuv-fold-ready' }, null)).toBeNull();
    expect(from({ type: 'nuv-fold-ready' }, frame, 'https://evil.example')).toBeNull();
    expect(frame_message({ data: { type: 'nuv-fold-ready' }, source: frame, origin: 'null' } as MessageEvent, null)).toBeNull();
  });

  it.each([
    ['https://example.com/a?b#c', 'https://example.com/a?b#c'],
    ['HTTP://Example.com', 'http://example.com/'],
    ['mailto:someone@example.com', 'mailto:someone@example.com'],
    ['javascript:alert(1)', null],
    [' java\tscript:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['file:///etc/passwd', null],
    ['/home/user/notes.md', null],
    ['//evil.example/x', null],
    ['', null],
  ])('a clicked link %j opens outside as %j', (href, expected) => {
    expect(external_link(href)).toBe(expected);
  });

  it('cuts long error texts', () => {
    const message = from({ type: 'nuv-fold-error', message: 'x'.repeat(10000) });
    expect(message?.type === 'nuv-fold-error' && message.message.length).toBe(4096);
  });
});
