// The quick-search window's state: the query searched as it is typed (250 ms after the last edit), a deep
// search on request, the items shown with the one chosen, and the hand-over of a result or the query to
// the main window. A generation counter drops every answer that an edit, a newer search or the window's
// hiding has overtaken.
import type { Candidate, Entry, OpenRequestInput, QueryOutput, QuickSearchHit, QuickSearchPage, Root, Settings } from '../records';
import { random_uuid } from '../transport/uuid';
import { display_items, qip_ready, selection_index, type DisplayItem } from './results';

export interface QuickPorts {
  get_settings(): Promise<Settings>;
  list_roots(): Promise<Root[]>;
  search_quick(args: { id: string; query: string; scope: string[]; page: number }): Promise<QuickSearchPage>;
  run_query(args: { query: never }): Promise<QueryOutput>;
  cancel_query(args: { id: string }): Promise<unknown>;
  open_quick_search_result(args: { request: OpenRequestInput }): Promise<unknown>;
  hide_quick_search(): Promise<unknown>;
  failure_text(error: unknown): string;
  // The settings' language and theme applied to the page.
  apply(settings: Settings): void;
  set_timer(run: () => void, ms: number): unknown;
  clear_timer(timer: unknown): void;
  now(): number;
}

export const DEBOUNCE_MS = 250;

export class QuickSearch {
  query = $state('');
  hits = $state.raw<QuickSearchHit[]>([]);
  terms = $state.raw<string[]>([]);
  roots = $state.raw<Root[]>([]);
  settings = $state.raw<Settings | null>(null);
  selected_path = $state('');
  busy = $state(false);
  error = $state('');
  searched = $state(false);
  deep = $state(false);
  running_id = '';
  generation = 0;
  active = true;
  composing = false;
  composition_end = -Infinity;
  language_generation = 0;
  #timer: unknown = null;
  #ports: QuickPorts;

  constructor(ports: QuickPorts) {
    this.#ports = ports;
  }

  get items(): DisplayItem[] {
    return display_items(this.hits);
  }

  get selection(): number {
    return selection_index(this.items, this.selected_path);
  }

  get selected(): DisplayItem | null {
    return this.items[this.selection] ?? null;
  }

  get qip_ready(): boolean {
    return qip_ready(this.settings);
  }

  get can_deep(): boolean {
    return this.query.trim() !== '' && this.qip_ready && !this.busy;
  }

  // --- activation ----------------------------------------------------------------------------------------------
  async activate(): Promise<void> {
    this.active = true;
    this.error = '';
    const language = this.language_generation;
    try {
      const [settings, roots] = await Promise.all([this.#ports.get_settings(), this.#ports.list_roots()]);
      this.settings = settings;
      this.roots = Array.isArray(roots) ? roots : [];
      if (language === this.language_generation) this.#ports.apply(settings);
    } catch (error) {
      this.error = this.#ports.failure_text(error);
    }
  }

  deactivate(): void {
    this.active = false;
    this.generation += 1;
    this.#stop_timer();
    this.cancel();
  }

  cancel(): void {
    const id = this.running_id;
    this.running_id = '';
    this.busy = false;
    if (id) this.#ports.cancel_query({ id }).catch((error: unknown) => (this.error = this.#ports.failure_text(error)));
  }

  // --- typing --------------------------------------------------------------------------------------------------
  edit(): void {
    this.generation += 1;
    this.#stop_timer();
    this.hits = [];
    this.terms = [];
    this.selected_path = '';
    this.searched = false;
    this.deep = false;
    this.error = '';
    this.cancel();
    if (!this.composing && this.query.trim() !== '') {
      this.#timer = this.#ports.set_timer(() => {
        this.#timer = null;
        void this.search('search');
      }, DEBOUNCE_MS);
    }
  }

  composition_start(): void {
    this.composing = true;
    this.generation += 1;
    this.#stop_timer();
  }

  composition_done(): void {
    this.composing = false;
    this.composition_end = this.#ports.now();
    this.edit();
  }

  #stop_timer(): void {
    if (this.#timer !== null) this.#ports.clear_timer(this.#timer);
    this.#timer = null;
  }

  // --- searching -----------------------------------------------------------------------------------------------
  async search(kind: 'search' | 'deep_search'): Promise<void> {
    this.#stop_timer();
    const query = this.query.trim();
    if (query === '' || this.settings === null || !this.active) return;
    this.generation += 1;
    const mine = this.generation;
    this.cancel();
    if (mine !== this.generation || !this.active) return;
    this.busy = true;
    this.error = '';
    this.searched = true;
    this.selected_path = '';
    this.hits = [];
    this.terms = [];
    this.deep = kind === 'deep_search';
    const id = random_uuid();
    this.running_id = id;
    const current = () => mine === this.generation && this.active;
    try {
      if (kind === 'search') {
        const page = await this.#ports.search_quick({ id, query, scope: [], page: 1 });
        if (current()) {
          this.hits = page.hits ?? [];
          this.terms = page.terms ?? [];
        }
      } else {
        const request = {
          id,
          kind: 'deep_search',
          question: query,
          scope: [],
          references: [],
          model: this.settings?.answer.model ?? '',
          conversation_id: null,
          replace_from: null,
          page: null,
        };
        const output = await this.#ports.run_query({ query: request as never });
        if (current()) {
          this.hits = (output.results ?? []).map((candidate: Candidate) => ({ candidate }));
          this.terms = output.terms ?? [];
        }
      }
    } catch (error) {
      if (current()) this.error = this.#ports.failure_text(error);
    } finally {
      if (mine === this.generation) {
        this.running_id = '';
        this.busy = false;
      }
    }
  }

  // --- choosing and opening ------------------------------------------------------------------------------------
  move(by: number): void {
    const items = this.items;
    if (items.length === 0) return;
    const next = (((this.selection + by) % items.length) + items.length) % items.length;
    this.selected_path = items[next]!.path;
  }

  choose(item: DisplayItem): void {
    this.selected_path = item.path;
  }

  async open(item: DisplayItem | null): Promise<void> {
    const request: OpenRequestInput = { query: this.query.trim(), candidate: item?.candidate ?? null, deep: this.deep };
    if (item && !item.candidate && item.entry) request.entry = item.entry as Entry;
    try {
      await this.#ports.open_quick_search_result({ request });
    } catch (error) {
      this.error = this.#ports.failure_text(error);
    }
  }

  async hide(): Promise<void> {
    try {
      await this.#ports.hide_quick_search();
    } catch (error) {
      this.error = this.#ports.failure_text(error);
    }
  }

  // The window's keys; returns whether the key was handled (its default action is then suppressed).
  key(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'isComposing' | 'keyCode'>): boolean {
    if (this.composing || event.isComposing || event.keyCode === 229 || this.#ports.now() - this.composition_end < 80) return false;
    if (event.key === 'Escape') {
      void this.hide();
      return true;
    }
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (this.items.length === 0) return false;
      this.move(event.key === 'ArrowDown' ? 1 : -1);
      return true;
    }
    if (event.key === 'Enter') {
      if (event.ctrlKey || event.metaKey) void this.open(null);
      else if (this.selected) void this.open(this.selected);
      else if (!this.busy) void this.search('search');
      return true;
    }
    return false;
  }
}
