// Uploads of a browser page into a folder of the library ("/web/upload"): files chosen in the browser's file
// chooser or dropped on the library browser, dropped folders with everything in them, one file at a time.
import { upload_web_file } from '../../../lib/transport';

export interface UploadItem {
  file: File;
  // Below the target folder, "/" between the parts.
  path: string;
}

// Hidden files and folders (a name that starts with ".") stay behind, as the folder listing and the index
// leave them out; the web server refuses them.
export const hidden_path = (path: string): boolean => path.split('/').some((part) => part.startsWith('.'));

export function chosen_items(files: FileList | readonly File[]): UploadItem[] {
  return [...files]
    .map((file) => ({ file, path: (file as File & { webkitRelativePath?: string }).webkitRelativePath || file.name }))
    .filter((item) => !hidden_path(item.path));
}

interface FsEntry {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
  file?(ok: (file: File) => void, failed: (error: unknown) => void): void;
  createReader?(): { readEntries(ok: (entries: FsEntry[]) => void, failed: (error: unknown) => void): void };
}

async function walk(entry: FsEntry, prefix: string, out: UploadItem[]): Promise<void> {
  if (hidden_path(entry.name)) return;
  const path = prefix ? `${prefix}/${entry.name}` : entry.name;
  if (entry.isFile && entry.file) {
    const file = await new Promise<File>((ok, failed) => entry.file!(ok, failed));
    out.push({ file, path });
  } else if (entry.isDirectory && entry.createReader) {
    const reader = entry.createReader();
    // A reader gives its entries in batches until it gives none.
    for (;;) {
      const batch = await new Promise<FsEntry[]>((ok, failed) => reader.readEntries(ok, failed));
      if (batch.length === 0) break;
      for (const child of batch) await walk(child, path, out);
    }
  }
}

// What was dropped: files, and folders walked with their relative paths.
export async function dropped_items(transfer: DataTransfer): Promise<UploadItem[]> {
  const entries: FsEntry[] = [];
  for (const item of [...transfer.items]) {
    if (item.kind !== 'file') continue;
    const entry = (item as DataTransferItem & { webkitGetAsEntry?: () => FsEntry | null }).webkitGetAsEntry?.();
    if (entry) entries.push(entry);
  }
  if (entries.length === 0) return chosen_items(transfer.files);
  const out: UploadItem[] = [];
  for (const entry of entries) await walk(entry, '', out);
  return out;
}

// Uploads each item in turn; stops at the first failure, which it passes on with the items already done.
export async function upload_items(
  folder: string,
  items: readonly UploadItem[],
  progress: (done: number) => void,
  signal?: AbortSignal,
): Promise<number> {
  let done = 0;
  for (const item of items) {
    if (signal?.aborted) break;
    await upload_web_file(folder, item.path, item.file, signal);
    done += 1;
    progress(done);
  }
  return done;
}
