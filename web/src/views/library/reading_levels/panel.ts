// The reading-levels panel's logic, without a page: opening and folding, progress, closing, stopping,
// retrying and leaving, and what the reader frame reports. Only the current fold may change the panel: a
// stop or a removal clears the current fold id first, so a late reply or a late progress event of a fold
// that is no longer wanted changes nothing.
import type { FoldDocument, FoldProgress, FoldResult } from '../../../lib/records';
import { has_body, type Extraction } from './extract';

export const TEXT_NOTHING_TO_FOLD = '文档没有可折叠的正文';
export const TEXT_SOURCE_CHANGED = '原文已修改，请重新折叠。';
export const TEXT_STOPPED = '折叠已停止';

// The reader's levels: 0 "Topic", 1 "Takeaway", 2 "Key", 3 "Brief", 4 "Full".
export const LEVEL_COUNT = 5;
export const OPEN_LEVEL = 3;

export interface PanelView {
  open: boolean;
  busy: boolean;
  active: boolean;
  ready: boolean;
  error: string;
  level: number;
  progress: number;
  stage: string;
  fold_id: string;
  // Whether the cached result carries warnings.
  warned: boolean;
}

export interface PanelDeps {
  extract(): Extraction;
  fold(id: string, document: FoldDocument): Promise<FoldResult>;
  cancel(id: string): Promise<unknown>;
  listen(handler: (progress: FoldProgress) => void): Promise<() => void>;
  new_id(): string;
  every(ms: number, tick: () => void): () => void;
  save_scroll(): void;
  // Restores the saved scroll position once the screen has updated.
  restore_scroll(): Promise<void>;
  log(error: unknown): void;
}

export const PROGRESS_TICK_MS = 2000;

// The timer's step: faster early on, never past 90.
export function progress_step(progress: number): number {
  if (progress >= 90) return progress;
  const step = progress < 30 ? 1 : progress < 60 ? 0.5 : 0.2;
  return Math.min(90, progress + step);
}

// What an event of the current fold makes of the progress: never back, never past 99.
export function progress_after_event(progress: number, percent: number): number {
  return Math.max(progress, Math.min(percent, 99));
}

// A "document-fold-progress" payload, or null when it has another form.
export function read_progress(payload: unknown): FoldProgress | null {
  if (payload === null || typeof payload !== 'object') return null;
  const { id, stage, percent } = payload as Record<string, unknown>;
  if (typeof id !== 'string' || typeof stage !== 'string' || typeof percent !== 'number' || !Number.isFinite(percent)) return null;
  return { id, stage, percent };
}

// The text shown for a failure: a command's error text as it came; the panel's own texts as they are;
// anything else in its string form.
export function failure_of(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error && [TEXT_SOURCE_CHANGED, TEXT_NOTHING_TO_FOLD].includes(error.message)) return error.message;
  return String(error);
}

// The stage's label while a fold runs, or while the reader loads.
export function progress_label(view: Pick<PanelView, 'active' | 'ready' | 'busy' | 'stage'>): string {
  if (view.active && !view.ready && !view.busy) return '正在准备阅读器…';
  if (view.stage === 'preparing') return '正在检查缓存…';
  if (view.stage === 'summarizing') return '正在汇总章节…';
  return '正在生成阅读层级…';
}

// The level buttons, from "全文" (level 4) down to "卡片" (level 0) and "导图" (the map at level 0).
export const LEVEL_BUTTONS = ['全文', '简述', '关键句', '要点', '卡片', '导图'] as const;

// The button shown pressed: the one at 4 minus the level while the reader is shown, else "全文".
export function pressed_button(view: Pick<PanelView, 'active' | 'level'>): number {
  return view.active ? LEVEL_COUNT - 1 - view.level : 0;
}

interface Running {
  stop_timer: () => void;
  unlisten: (() => void) | null;
}

export class FoldPanel {
  private view: PanelView = {
    open: false,
    busy: false,
    active: false,
    ready: false,
    error: '',
    level: OPEN_LEVEL,
    progress: 0,
    stage: 'preparing',
    fold_id: '',
    warned: false,
  };
  private cached_extraction: Extraction | null = null;
  private cached_result: FoldResult | null = null;
  private readonly running = new Map<string, Running>();
  private removed = false;

  constructor(
    private readonly deps: PanelDeps,
    private readonly changed: (view: PanelView) => void = () => undefined,
  ) {}

  get state(): Readonly<PanelView> {
    return this.view;
  }

  // The extraction and result the reader shows, when it may show them.
  get cache(): { extraction: Extraction; result: FoldResult } | null {
    return this.cached_extraction && this.cached_result ? { extraction: this.cached_extraction, result: this.cached_result } : null;
  }

  private set(change: Partial<PanelView>): void {
    if (this.removed) return;
    this.view = { ...this.view, ...change };
    this.changed(this.view);
  }

  toggle(): Promise<void> {
    return this.view.open ? this.close() : this.open();
  }

  async open(): Promise<void> {
    this.deps.save_scroll();
    this.set({ open: true, ready: false, error: '' });
    // A fold already running: the panel shows its progress again.
    if (this.view.busy) return;
    const extraction = this.deps.extract();
    if (this.cached_extraction?.html === extraction.html && this.cached_result) {
      this.set({ active: true });
      return;
    }
    this.cached_extraction = extraction;
    this.cached_result = null;
    this.set({ error: '', busy: true, progress: 1, stage: 'preparing', warned: false });
    if (!has_body(extraction.document)) {
      this.set({ error: TEXT_NOTHING_TO_FOLD, busy: false });
      return;
    }
    const id = this.deps.new_id();
    this.set({ fold_id: id });
    const run: Running = {
      stop_timer: this.deps.every(PROGRESS_TICK_MS, () => {
        if (this.view.fold_id === id && this.view.progress < 90) this.set({ progress: progress_step(this.view.progress) });
      }),
      unlisten: null,
    };
    this.running.set(id, run);
    try {
      const unlisten = await this.deps.listen((event) => {
        if (event.id !== id || this.view.fold_id !== id) return;
        this.set({ progress: progress_after_event(this.view.progress, event.percent), stage: event.stage });
      });
      if (!this.running.has(id)) {
        unlisten();
        return;
      }
      run.unlisten = unlisten;
      if (this.view.fold_id !== id) return;
      const result = await this.deps.fold(id, extraction.document);
      if (this.view.fold_id !== id) return;
      const again = this.deps.extract();
      if (JSON.stringify(again.document) !== JSON.stringify(extraction.document)) throw new Error(TEXT_SOURCE_CHANGED);
      this.cached_result = result;
      this.deps.save_scroll();
      this.set({ progress: 100, level: OPEN_LEVEL, active: this.view.open, warned: result.warnings.length > 0 });
    } catch (error) {
      if (this.view.fold_id === id) this.set({ error: failure_of(error) });
    } finally {
      this.end(id);
      if (this.view.fold_id === id) this.set({ busy: false, fold_id: '' });
    }
  }

  // Stops a fold's timer and listener.
  private end(id: string): void {
    const run = this.running.get(id);
    if (!run) return;
    this.running.delete(id);
    run.stop_timer();
    run.unlisten?.();
  }

  async close(): Promise<void> {
    const was_active = this.view.active;
    this.set({ active: false, open: false, ready: false });
    if (was_active) await this.deps.restore_scroll();
  }

  async stop(): Promise<void> {
    const id = this.view.fold_id;
    if (id === '') return;
    this.set({ fold_id: '' });
    this.end(id);
    this.set({ busy: false, active: false, ready: false, error: TEXT_STOPPED });
    try {
      await this.deps.cancel(id);
    } catch (error) {
      this.set({ error: failure_of(error) });
    }
  }

  retry(): Promise<void> {
    this.set({ open: false });
    return this.open();
  }

  // The panel goes away: a running fold is cancelled, and nothing changes the panel any more.
  remove(): void {
    const id = this.view.fold_id;
    this.removed = true;
    if (id === '') return;
    this.view = { ...this.view, fold_id: '' };
    this.end(id);
    this.deps.cancel(id).catch((error: unknown) => this.deps.log(error));
  }

  // What the reader frame reported (already checked to come from it, see messages.ts).
  reader_ready(): void {
    if (this.view.active) this.set({ ready: true, error: '' });
  }

  reader_level(level: number): void {
    if (this.view.active) this.set({ level });
  }

  reader_failed(message: string): void {
    if (this.view.active) this.set({ error: message, active: false, ready: false });
  }
}
