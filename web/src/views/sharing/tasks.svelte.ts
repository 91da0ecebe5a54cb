// The share dialog's three tasks, kept by the dialog so that switching its tabs loses nothing: sending the
// chosen folder or file (prepared at once, uploaded on request, closed with the dialog), receiving by code
// into a folder, and the share history with its cancellations.
import * as commands from '../../lib/commands';
import { failure_text } from '../../lib/i18n';
import { browser_mode } from '../../lib/mode';
import { base_name } from '../../lib/paths';
import type { PreparedShareInfo, ReceivedShareInfo, ShareHistoryEntry, ShareSettings, UploadedShare } from '../../lib/records';
import { code_in_text, renamed_from, shown_code } from './share';

export type SendPhase = 'preparing' | 'failed' | 'ready' | 'uploading' | 'uploaded';

// The payload of "share-upload-progress".
export interface UploadProgress {
  id: string;
  sent: number;
  total: number;
}

export class SendTask {
  phase = $state<SendPhase>('preparing');
  info = $state.raw<PreparedShareInfo | null>(null);
  uploaded = $state.raw<UploadedShare | null>(null);
  error = $state('');
  sent = $state(0);
  total = $state(0);
  #closed = false;
  readonly path: string;

  constructor(path: string) {
    this.path = path;
  }

  get percent(): number | null {
    return this.total > 0 ? Math.min(100, Math.round((this.sent / this.total) * 100)) : null;
  }

  async prepare(): Promise<void> {
    this.phase = 'preparing';
    this.error = '';
    try {
      const info = await commands.prepare_share({ path: this.path });
      // A dialog closed while the package was built forgets it at once.
      if (this.#closed) return void commands.close_share({ id: info.id }).catch(() => undefined);
      this.info = info;
      this.phase = 'ready';
    } catch (failure) {
      if (this.#closed) return;
      this.error = failure_text(failure);
      this.phase = 'failed';
    }
  }

  async upload(): Promise<void> {
    const info = this.info;
    if (!info || this.phase === 'uploading') return;
    this.phase = 'uploading';
    this.error = '';
    this.sent = 0;
    this.total = 0;
    try {
      const uploaded = await commands.upload_share({ id: info.id });
      if (this.#closed) return;
      this.uploaded = uploaded;
      this.phase = 'uploaded';
    } catch (failure) {
      if (this.#closed) return;
      this.error = failure_text(failure);
      // The prepared package stays: the upload can be tried again.
      this.phase = 'ready';
    }
  }

  progress(event: UploadProgress | null): void {
    if (this.phase !== 'uploading' || !event || event.id !== this.info?.id) return;
    this.sent = event.sent;
    this.total = event.total;
  }

  // The dialog is going: the prepared package is released (an upload still running finishes first).
  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    const id = this.info?.id;
    if (id) void commands.close_share({ id }).catch(() => undefined);
  }
}

export class ReceiveTask {
  code = $state('');
  directory = $state('');
  settings = $state.raw<ShareSettings | null>(null);
  make_default = $state(false);
  receiving = $state(false);
  result = $state.raw<ReceivedShareInfo | null>(null);
  // The folder that was already there, when the share went into a new name beside it.
  renamed = $state<string | null>(null);
  error = $state('');
  code_error = $state('');
  from_clipboard = $state(false);
  #offered = false;

  constructor(code: string) {
    this.code = code ? shown_code(code) : '';
    this.from_clipboard = code !== '';
  }

  // When the receive side opens without a code, a share code copied to the clipboard is offered (the
  // desktop looks only when the share settings allow it). A failure is only logged.
  async offer_clipboard(): Promise<void> {
    if (this.#offered || this.code || browser_mode) return;
    this.#offered = true;
    try {
      const found = await commands.share_clipboard();
      if (typeof found === 'string' && found && !this.code) {
        this.code = shown_code(found);
        this.from_clipboard = true;
      }
    } catch (failure) {
      console.warn(failure_text(failure));
    }
  }

  get custom_directory(): boolean {
    return this.settings !== null && this.directory.trim() !== '' && this.directory.trim() !== this.settings.directory;
  }

  async load(): Promise<void> {
    try {
      const settings = await commands.get_share_settings();
      this.settings = settings;
      if (!this.directory) this.directory = settings.directory;
    } catch (failure) {
      this.error = failure_text(failure);
    }
  }

  // A pasted message: its code takes the field.
  paste(text: string): boolean {
    const code = code_in_text(text);
    if (!code) return false;
    this.code = shown_code(code);
    this.code_error = '';
    return true;
  }

  // A code typed in any form shows as "NUV-" and its eight characters once it reads as one.
  tidy_code(): void {
    const code = code_in_text(this.code);
    if (code) this.code = shown_code(code);
  }

  async receive(): Promise<void> {
    if (this.receiving) return;
    this.error = '';
    const code = code_in_text(this.code);
    if (!code) {
      this.code_error = '请输入有效的 8 位分享码';
      return;
    }
    this.code_error = '';
    const directory = this.directory.trim();
    if (!directory) {
      this.error = '请选择完整的接收目录';
      return;
    }
    this.receiving = true;
    this.result = null;
    this.renamed = null;
    try {
      const before = await existing_folders(directory);
      const result = await commands.receive_share({ code, directory });
      this.result = result;
      this.renamed = renamed_from(result.path, before);
      if (this.make_default && this.settings) {
        const settings = { directory, clipboard: this.settings.clipboard };
        await commands.save_share_settings({ settings });
        this.settings = settings;
        this.make_default = false;
      }
    } catch (failure) {
      this.error = failure_text(failure);
    } finally {
      this.receiving = false;
    }
  }

  get received_name(): string {
    return this.result ? base_name(this.result.path) : '';
  }
}

// The names of the folders in `directory` (none when it does not exist yet).
async function existing_folders(directory: string): Promise<string[]> {
  try {
    const listing = await commands.browse_folders({ path: directory, showHidden: true });
    return listing.folders.map((folder) => folder.name);
  } catch {
    return [];
  }
}

export class HistoryTask {
  entries = $state.raw<ShareHistoryEntry[] | null>(null);
  error = $state('');
  // The code whose cancellation waits for its confirmation, and the one being cancelled.
  confirming = $state<string | null>(null);
  cancelling = $state<string | null>(null);
  now = $state(Date.now());
  #sequence = 0;

  // `keep_error`: a failure just shown (a refused cancellation) stays while the list is read again.
  async load(keep_error = false): Promise<void> {
    const sequence = ++this.#sequence;
    try {
      const entries = await commands.get_share_history();
      if (sequence !== this.#sequence) return;
      this.entries = entries;
      this.now = Date.now();
      if (!keep_error) this.error = '';
    } catch (failure) {
      if (sequence === this.#sequence) this.error = failure_text(failure);
    }
  }

  async cancel(code: string): Promise<void> {
    if (this.cancelling) return;
    this.confirming = null;
    this.cancelling = code;
    this.error = '';
    try {
      await commands.cancel_share({ code });
    } catch (failure) {
      this.error = failure_text(failure);
    } finally {
      this.cancelling = null;
    }
    await this.load(true);
  }
}
