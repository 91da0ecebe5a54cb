// The steps of one note import, as the note-import dialog runs them: a session is prepared when the dialog
// opens (and again for another save location), the converter reads what the import folder already holds,
// converts the chosen export, writes each new or changed file into the session's staging folder, and the
// import is finished into the folder; a failed finish is retried without converting again. Closing the
// dialog closes a session that is still open, also one whose preparation returns after the close.
// Each open session has a converter of its own (a sandboxed frame in the dialog), ended with the session.
import type { Converter, ExportFile } from './converter';
import type { ExistingFile, NoteSource } from './messages';

export const TEXT_APPLE_PERMISSION = 'APPLE_NOTES_PERMISSION_REQUIRED';
// Where Apple Notes cannot be read at all: no retry helps.
export const TEXT_APPLE_UNSUPPORTED = 'Apple Notes 导入仅支持 macOS';

export interface Preparation {
  session: number;
  destination: string;
  folders: { ID: number; NAME: string }[];
}

// The native commands the steps use (lib/commands in the dialog, doubles in tests).
export interface NoteImportCommands {
  prepare(args: { source: NoteSource; destination: string | null; applePath: string | null }): Promise<Preparation>;
  choose_folder(): Promise<string | null>;
  close(session: number): Promise<unknown>;
  read(session: number): Promise<ExistingFile[]>;
  write(session: number, path: string, data: string): Promise<unknown>;
  finish(session: number): Promise<string>;
  // The converter of a session that has just opened.
  converter(session: number): Converter;
}

export type Phase =
  | 'preparing'
  | 'ready'
  | 'reading'
  | 'converting'
  | 'writing'
  | 'finishing'
  | 'done'
  | 'failed'
  | 'closed';

export interface ImportState {
  phase: Phase;
  session: number | null;
  destination: string;
  apple_path: string | null;
  folders: { ID: number; NAME: string }[];
  // The step that failed ('prepare', 'convert', 'write', 'finish'), and its text.
  failed_step: 'prepare' | 'convert' | 'write' | 'finish' | null;
  error: string;
  // Apple Notes needs the user to grant access to its data first.
  permission_required: boolean;
  done: number;
  total: number;
  notes: number;
  written: number;
  skipped: number;
  issues: { name: string; reason: string }[];
  // Where the notes went, after a finish.
  folder: string;
}

const BUSY: readonly Phase[] = ['preparing', 'reading', 'converting', 'writing', 'finishing'];
export const is_busy = (phase: Phase): boolean => BUSY.includes(phase);

export function failure_of(error: unknown): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
  return text.startsWith('Error: ') ? text.slice(7) : text;
}

export class NoteImportSteps {
  state: ImportState;
  private base: string | null = null;
  private inputs: readonly ExportFile[] = [];
  private generation = 0;
  private converter: Converter | null = null;

  constructor(
    readonly source: NoteSource,
    private readonly commands: NoteImportCommands,
    private readonly changed: (state: ImportState) => void = () => undefined,
  ) {
    this.state = {
      phase: 'preparing',
      session: null,
      destination: '',
      apple_path: null,
      folders: [],
      failed_step: null,
      error: '',
      permission_required: false,
      done: 0,
      total: 0,
      notes: 0,
      written: 0,
      skipped: 0,
      issues: [],
      folder: '',
    };
  }

  private set(patch: Partial<ImportState>): void {
    this.state = { ...this.state, ...patch };
    this.changed(this.state);
  }

  // Opens a session (on opening, and after another save location or Notes folder was chosen).
  async prepare(): Promise<void> {
    const mine = ++this.generation;
    this.set({ phase: 'preparing', failed_step: null, error: '', permission_required: false });
    try {
      const prepared = await this.commands.prepare({ source: this.source, destination: this.base, applePath: this.state.apple_path });
      if (this.state.phase === 'closed' || mine !== this.generation) {
        await this.commands.close(prepared.session).catch(() => undefined);
        return;
      }
      this.end_converter();
      this.converter = this.commands.converter(prepared.session);
      this.set({ phase: 'ready', session: prepared.session, destination: prepared.destination, folders: prepared.folders });
    } catch (error) {
      if (this.state.phase === 'closed' || mine !== this.generation) return;
      const text = failure_of(error);
      this.set({ phase: 'failed', failed_step: 'prepare', error: text, permission_required: text === TEXT_APPLE_PERMISSION });
    }
  }

  // Another save location (`which` 'destination') or Apple Notes data folder ('apple'): null when the
  // picker was cancelled, else the session is prepared again for it.
  async choose(which: 'destination' | 'apple'): Promise<void> {
    if (is_busy(this.state.phase)) return;
    const chosen = await this.commands.choose_folder();
    if (chosen === null || this.state.phase === 'closed') return;
    const open = this.state.session;
    if (open !== null) {
      this.end_converter();
      this.set({ session: null });
      await this.commands.close(open).catch(() => undefined);
    }
    if (which === 'destination') this.base = chosen;
    else this.set({ apple_path: chosen });
    await this.prepare();
  }

  // Converts the chosen export and finishes the import.
  async run(inputs: readonly ExportFile[]): Promise<void> {
    const session = this.state.session;
    const converter = this.converter;
    if (session === null || converter === null || is_busy(this.state.phase) || this.state.phase === 'done') return;
    this.inputs = inputs;
    this.set({ phase: 'reading', failed_step: null, error: '', done: 0, total: 0, issues: [], written: 0, skipped: 0 });
    let step: ImportState['failed_step'] = 'convert';
    try {
      const existing = await this.commands.read(session);
      if (this.stale(session)) return;
      this.set({ phase: 'converting' });
      const conversion = await converter.convert(this.source, inputs, existing, (done, total) => {
        if (!this.stale(session)) this.set({ done, total });
      });
      if (this.stale(session)) return;
      const writes = conversion.writes;
      step = 'write';
      this.set({
        phase: 'writing',
        notes: conversion.notes,
        issues: conversion.issues,
        skipped: conversion.skipped,
        done: 0,
        total: writes.length,
      });
      for (const [index, write] of writes.entries()) {
        if (this.stale(session)) return;
        await this.commands.write(session, write.path, write.data);
        if (this.stale(session)) return;
        this.set({ done: index + 1, written: index + 1 });
      }
      step = 'finish';
      await this.finish();
    } catch (error) {
      if (this.stale(session)) return;
      this.set({ phase: 'failed', failed_step: step, error: failure_of(error) });
    }
  }

  // Finishes the import (again, after a failed finish: the staged files stay in the session).
  async finish(): Promise<void> {
    const session = this.state.session;
    if (session === null) return;
    this.set({ phase: 'finishing', failed_step: null, error: '' });
    try {
      const folder = await this.commands.finish(session);
      if (this.state.phase === 'closed') return;
      // The session ended with the finish: nothing is left to close.
      this.end_converter();
      this.set({ phase: 'done', session: null, folder, destination: folder });
    } catch (error) {
      if (this.state.phase === 'closed') return;
      this.set({ phase: 'failed', failed_step: 'finish', error: failure_of(error) });
    }
  }

  // The retry of the failed step: a finish again alone, anything else from the start.
  async retry(): Promise<void> {
    const step = this.state.failed_step;
    if (step === 'finish') return this.finish();
    if (step === 'prepare' || this.state.session === null) return this.prepare();
    // A converter that failed to start gets a new frame.
    this.end_converter();
    this.converter = this.commands.converter(this.state.session);
    return this.run(this.inputs);
  }

  async close(): Promise<void> {
    const open = this.state.session;
    this.end_converter();
    this.set({ phase: 'closed', session: null });
    if (open !== null) await this.commands.close(open).catch(() => undefined);
  }

  private end_converter(): void {
    this.converter?.end();
    this.converter = null;
  }

  private stale(session: number): boolean {
    return this.state.phase === 'closed' || this.state.session !== session;
  }
}
