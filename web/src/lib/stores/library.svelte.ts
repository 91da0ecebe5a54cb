// The library: its folders (roots) with their index status, the indexed files, the removed folders, and the
// listings of the folders that are open. Loaded once; "data-changed" lists it again (coalesced: any number
// of events during a reload cause at most one more) while the open listings stay shown and are listed again
// in place; "index-progress" marks its root as indexing and keeps the payload for the status card. Lists
// merged across reloads keep their unchanged items, so rows that did not change are not drawn again.
import type { Entry, FileInfo, IndexEvent, IndexStatus, Root } from '../records';
import { CoalescedReload } from '../frame/reload';
import { merge_list, merge_listings } from '../frame/merge';
import { is_default_document_root, path_within } from '../frame/start';
import { Subscriptions, type StoreTransport } from './transport';

// Where the folders expanded in the tree are kept between runs.
export interface ExpandedFolders {
  read(): string[];
  write(paths: readonly string[]): void;
}

interface Read {
  roots: Root[];
  status: IndexStatus | null;
  files: FileInfo[];
  removed: string[];
  listings: Record<string, Entry[]>;
}

export class LibraryStore {
  roots = $state<Root[]>([]);
  status = $state<IndexStatus | null>(null);
  // Replaced whole at every reload (as the listings below): thousands of records read without proxies.
  files = $state.raw<FileInfo[]>([]);
  removed = $state<string[]>([]);
  // Entries of the open folders, by folder path.
  // Replaced whole at every change, never changed in place: a listing of 20,000 entries read through deep
  // proxies would cost every sort and render of it.
  listings = $state.raw<Record<string, Entry[]>>({});
  // The payload of the last "index-progress", and the roots it marked as indexing.
  progress = $state<IndexEvent | null>(null);
  indexing_roots = $state<Record<string, true>>({});
  // The folder shown in the file browser.
  selected_folder = $state<string | null>(null);
  // Browser mode: the web server's library folder (null where it has none).
  web_library = $state<string | null>(null);
  // Counts the reloads applied: what follows the library's contents reads again when it changes.
  revision = $state(0);

  #transport: StoreTransport;
  #expanded: ExpandedFolders;
  #subscriptions = new Subscriptions();
  #reloader: CoalescedReload<Read>;
  // After a folder's pass ends: its status and the index status read again (a pass that changed nothing
  // sends no "data-changed"), unless the library is being listed anyway: the end of a pass that changed
  // something is followed at once by "data-changed", so the read waits for the events already arrived.
  #statuses: CoalescedReload<{ roots: Root[]; status: IndexStatus }>;
  #pass_ended: ReturnType<typeof setTimeout> | null = null;
  // Folder listings being read: a folder asked for while one is being read shares that read. A reload
  // always reads afresh (what it follows may have changed since an earlier read started).
  #listing = new Map<string, Promise<Entry[]>>();

  constructor(transport: StoreTransport, expanded: ExpandedFolders) {
    this.#transport = transport;
    this.#expanded = expanded;
    this.#reloader = new CoalescedReload(
      () => this.#read(),
      (read) => this.#apply(read),
    );
    this.#statuses = new CoalescedReload(
      async () => {
        const [roots, status] = await Promise.all([transport.commands.list_roots(), transport.commands.get_index_status()]);
        return { roots, status };
      },
      ({ roots, status }) => {
        this.roots = merge_list(this.roots, roots, (root) => root.path);
        this.status = status;
        this.#settle_indexing(roots);
      },
    );
  }

  // The first load and every reload: one read of the four lists and of the open folders.
  reload(): Promise<void> {
    this.#cancel_pass_ended();
    return this.#reloader.request();
  }

  // "index-progress", then "data-changed", each subscribed before the next.
  async follow(failed: (error: unknown) => void): Promise<void> {
    await this.#subscriptions.add(this.#transport.listen('index-progress', (payload) => this.#index_progress(payload)));
    await this.#subscriptions.add(this.#transport.listen('data-changed', () => void this.reload().catch(failed)));
  }

  stop(): void {
    this.#cancel_pass_ended();
    this.#reloader.stop();
    this.#statuses.stop();
    this.#subscriptions.release();
  }

  // One folder listed again (expanded in the tree, opened in the browser), merged into the listings.
  async list_folder(path: string): Promise<void> {
    const entries = await (this.#listing.get(path) ?? this.#list(path));
    const merged = merge_list(this.listings[path], entries, (entry) => entry.path);
    if (merged !== this.listings[path]) this.listings = { ...this.listings, [path]: merged };
  }

  async load_web_library(): Promise<void> {
    this.web_library = await this.#transport.commands.web_library();
  }

  // Everything forgotten (all application data was cleared).
  clear(): void {
    this.#reloader.bump();
    this.roots = [];
    this.status = null;
    this.files = [];
    this.removed = [];
    this.listings = {};
    this.progress = null;
    this.indexing_roots = {};
    this.selected_folder = null;
  }

  #list(path: string): Promise<Entry[]> {
    const read = this.#transport.commands.list_entries({ path, folderTimes: true });
    this.#listing.set(path, read);
    const done = () => {
      if (this.#listing.get(path) === read) this.#listing.delete(path);
    };
    read.then(done, done);
    return read;
  }

  #index_progress(payload: IndexEvent): void {
    // Reads in flight are older than this progress: a running reload goes round once more.
    this.#reloader.bump();
    this.progress = payload;
    const path = payload?.path;
    if (typeof path !== 'string') return;
    const root = this.roots.find((r) => r.path === path);
    if (!root) return;
    if (payload.stage === 'ready' || payload.stage === 'stopped') {
      // The pass is over: what it left the folder in is the service's to say.
      this.#pass_ended ??= setTimeout(() => {
        this.#pass_ended = null;
        if (!this.#reloader.running) void this.#statuses.request().catch(() => undefined);
      }, 0);
      return;
    }
    // Only a change is written: a stream of progress events redraws no folder that already shows it.
    if (!this.indexing_roots[path]) this.indexing_roots = { ...this.indexing_roots, [path]: true };
    if (root.status !== 'indexing') this.roots = this.roots.map((r) => (r.path === path ? { ...r, status: 'indexing' } : r));
  }

  async #read(): Promise<Read> {
    const c = this.#transport.commands;
    const [roots, status, files, removed] = await Promise.all([
      c.list_roots(),
      c.get_index_status(),
      c.list_files(),
      c.list_removed_directories(),
    ]);
    // Folders to list again: those expanded, the one selected and the default document folder; none inside
    // a removed folder or outside every root.
    const inside_removed = (path: string) => removed.some((folder) => path_within(path, folder));
    const inside_roots = (path: string) => roots.some((root) => path_within(path, root.path));
    const expanded = this.#expanded.read().filter((path) => !inside_removed(path) && inside_roots(path));
    this.#expanded.write(expanded);
    const wanted = new Set(expanded);
    if (this.selected_folder && !inside_removed(this.selected_folder)) wanted.add(this.selected_folder);
    for (const root of roots) if (root.status !== 'error' && is_default_document_root(root.path)) wanted.add(root.path);
    const listings: Record<string, Entry[]> = {};
    await Promise.all(
      [...wanted].map(async (path) => {
        listings[path] = await this.#list(path);
      }),
    );
    return { roots, status, files, removed, listings };
  }

  select(path: string | null): void {
    this.selected_folder = path;
  }

  #apply(read: Read): void {
    this.revision += 1;
    this.roots = merge_list(this.roots, read.roots, (root) => root.path);
    this.status = read.status;
    this.files = merge_list(this.files, read.files, (file) => `${file.id}:${file.path}`);
    this.removed = merge_list(this.removed, read.removed, (path) => path);
    // A folder listed meanwhile (just expanded or opened) keeps its listing until the next reload lists it.
    const kept = { ...read.listings };
    const wanted = new Set(this.#expanded.read());
    if (this.selected_folder) wanted.add(this.selected_folder);
    for (const path of wanted) {
      const previous = this.listings[path];
      if (!(path in kept) && previous && !read.removed.some((folder) => path_within(path, folder))) kept[path] = previous;
    }
    this.listings = merge_listings(this.listings, kept);
    const selected = this.selected_folder;
    if (selected && read.removed.some((folder) => path_within(selected, folder))) this.selected_folder = null;
    this.#settle_indexing(read.roots);
  }

  #cancel_pass_ended(): void {
    if (this.#pass_ended !== null) clearTimeout(this.#pass_ended);
    this.#pass_ended = null;
  }

  // The folders marked by progress stay marked while the service still has them indexing.
  #settle_indexing(roots: readonly Root[]): void {
    const still: Record<string, true> = {};
    for (const root of roots) if (root.status === 'indexing' && this.indexing_roots[root.path]) still[root.path] = true;
    if (Object.keys(still).length !== Object.keys(this.indexing_roots).length) this.indexing_roots = still;
  }
}
