// The hidden converter frame of one note-import session: the note converters and their libraries run in a
// page of their own, sandboxed without "allow-same-origin", so that what an export holds never runs beside
// the command bridge. The frame is handed the export's bytes (transferred) and the import folder's files,
// and answers with the files to write; the dialog does the reading and writing for its session itself.
import {
  CONVERT,
  converter_message,
  FAILED,
  is_relative_import_path,
  PROGRESS,
  READY,
  RESULT,
  type ConversionResult,
  type ConvertRequest,
  type ExistingFile,
  type NoteSource,
} from './messages';

// The converter's page is served on a scheme, and so an origin, of its own.
export const IMPORTER_SCHEME = 'nuv-importer';

export const TEXT_INVALID_IMPORT_PATH = '导入文件路径无效';
export const TEXT_CONVERTER_FAILED = '笔记转换器无法启动';
export const TEXT_CONVERTER_ENDED = '导入已关闭';

// An export file as the dialog holds it: read again for each conversion, since its bytes are handed over.
export interface ExportFile {
  name: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export type ConvertProgress = (done: number, total: number) => void;

export interface Converter {
  convert(source: NoteSource, inputs: readonly ExportFile[], existing: ExistingFile[], progress: ConvertProgress): Promise<ConversionResult>;
  // Removes the frame; a conversion under way fails, and the frame's later messages reach nothing.
  end(): void;
}

// How long a frame that has loaded may take to say that it listens.
const START_GRACE_MS = 10_000;

interface Pending {
  run: number;
  progress: ConvertProgress;
  resolve: (result: ConversionResult) => void;
  reject: (reason: string) => void;
}

export class ConverterFrame implements Converter {
  readonly frame: HTMLIFrameElement;
  private ready = false;
  private failed: string | null = null;
  private waiting: (() => void)[] = [];
  private pending: Pending | null = null;
  private runs = 0;
  private grace: ReturnType<typeof setTimeout> | null = null;
  private readonly listener = (event: MessageEvent) => this.receive(event);

  constructor(container: HTMLElement, url: string, title: string) {
    const frame = document.createElement('iframe');
    frame.className = 'note-converter';
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.setAttribute('referrerpolicy', 'no-referrer');
    frame.hidden = true;
    frame.tabIndex = -1;
    frame.setAttribute('aria-hidden', 'true');
    frame.title = title;
    frame.addEventListener('load', () => {
      if (!this.ready && this.grace === null) this.grace = setTimeout(() => this.fail(TEXT_CONVERTER_FAILED), START_GRACE_MS);
    });
    this.frame = frame;
    window.addEventListener('message', this.listener);
    frame.src = url;
    container.append(frame);
  }

  async convert(source: NoteSource, inputs: readonly ExportFile[], existing: ExistingFile[], progress: ConvertProgress): Promise<ConversionResult> {
    if (this.pending) throw TEXT_CONVERTER_ENDED;
    const files: ConvertRequest['inputs'] = [];
    for (const input of inputs) files.push({ name: input.name, bytes: await input.arrayBuffer() });
    await this.started();
    const run = ++this.runs;
    return new Promise<ConversionResult>((resolve, reject) => {
      this.pending = { run, progress, resolve, reject };
      const request: ConvertRequest = { type: CONVERT, run, source, inputs: files, existing };
      // The frame's origin is opaque, so no target origin can name it; the frame is our own page, and
      // frame-src keeps it from being navigated anywhere that is not.
      this.frame.contentWindow?.postMessage(request, '*', files.map((file) => file.bytes));
    });
  }

  end(): void {
    window.removeEventListener('message', this.listener);
    this.fail(TEXT_CONVERTER_ENDED);
    this.frame.remove();
  }

  private started(): Promise<void> {
    if (this.failed !== null) return Promise.reject(this.failed);
    if (this.ready) return Promise.resolve();
    return new Promise((resolve, reject) =>
      this.waiting.push(() => (this.ready ? resolve() : reject(this.failed ?? TEXT_CONVERTER_FAILED))),
    );
  }

  private settle_waiting(): void {
    if (this.grace !== null) clearTimeout(this.grace);
    this.grace = null;
    const waiting = this.waiting;
    this.waiting = [];
    for (const wake of waiting) wake();
  }

  private fail(reason: string): void {
    if (this.failed === null) this.failed = reason;
    this.settle_waiting();
    const pending = this.pending;
    this.pending = null;
    pending?.reject(reason);
  }

  private receive(event: MessageEvent): void {
    if (this.failed !== null) return;
    const message = converter_message(event, this.frame.contentWindow);
    if (message === null) return;
    if (message.type === READY) {
      this.ready = true;
      this.settle_waiting();
      return;
    }
    const pending = this.pending;
    if (pending === null || message.run !== pending.run) return;
    if (message.type === PROGRESS) {
      pending.progress(message.done, message.total);
    } else if (message.type === FAILED) {
      this.pending = null;
      pending.reject(message.message);
    } else if (message.type === RESULT) {
      this.pending = null;
      if (!message.writes.every((write) => is_relative_import_path(write.path))) {
        pending.reject(TEXT_INVALID_IMPORT_PATH);
        return;
      }
      const { notes, skipped, issues, writes } = message;
      pending.resolve({ notes, skipped, issues, writes });
    }
  }
}
