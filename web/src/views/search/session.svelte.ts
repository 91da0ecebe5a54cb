// The search view's state for the life of the main window (the view is mounted again at every visit): the
// mode, the box and its history, the running search with its stage (a QueryRunner, so the service's
// progress events reach it as they reach a question), the results grouped by document with their pages,
// the highlighted row and its passage picker, the preview with the document read for it, and the search
// summary with its own runner.
import * as commands from '../../lib/commands';
import { failure_text } from '../../lib/i18n';
import { QueryRunner } from '../../lib/query/runner.svelte';
import { on_query_progress } from '../../lib/query/routes';
import type {
  AnswerContext,
  Candidate,
  Document,
  Entry,
  EntrySearch,
  Message,
  QueryOutput,
  QuickSearchHit,
  QuickSearchPage,
  SearchPagination,
  SearchSummary,
  Settings,
} from '../../lib/records';
import {
  deep_pagination,
  effective_mode,
  entry_rows,
  group_candidates,
  group_rows,
  hit_candidates,
  page_count,
  page_items,
  quick_rows,
  summary_results,
  summary_wanted,
  type Group,
  type Row,
  type SearchMode,
} from '../../lib/search/results';
import { begin_budget } from '../../lib/scheduling/slices';
import * as storage from '../../lib/storage';
import { random_uuid } from '../../lib/transport/uuid';

export interface SearchPorts {
  search_entries: typeof commands.search_entries;
  search_quick: typeof commands.search_quick;
  run_query: typeof commands.run_query;
  summarize_search: typeof commands.summarize_search;
  cancel_query: typeof commands.cancel_query;
  read_document: typeof commands.read_document;
  now(): number;
}

export interface SearchHost {
  settings(): Settings | null;
  notice(text: string): void;
  // Asks the view to scroll its list to the top.
  scroll_top?(): void;
}

export const FIRST_STAGES: Record<SearchMode, string> = {
  search_names: '正在查找文件和文件夹',
  search: '正在搜索本地文件',
  deep_search: 'NUV2 正在分析',
};

export type PreviewItem = { kind: 'candidate'; candidate: Candidate } | { kind: 'entry'; entry: Entry };

export interface Summary {
  id: string;
  text: string;
  error: string;
  sources: Candidate[];
  context: AnswerContext | null;
  running: boolean;
}

const EMPTY_MESSAGE: Message = {
  question: '',
  answer: '',
  evidence: [],
  model: '',
  scope: [],
  references: [],
  status: 'running',
  error: null,
  retrieval_question: '',
  tool_calls: [],
  context: null,
};

const DEFAULT_PORTS: SearchPorts = {
  search_entries: (args) => commands.search_entries(args as never),
  search_quick: (args) => commands.search_quick(args as never),
  run_query: (args) => commands.run_query(args as never),
  summarize_search: (args) => commands.summarize_search(args as never),
  cancel_query: (args) => commands.cancel_query(args as never),
  read_document: (args) => commands.read_document(args as never),
  now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
};

export class SearchSession {
  readonly runner: QueryRunner;
  readonly summary_runner: QueryRunner;
  stored_mode = $state<SearchMode | null>(storage.stored_search_mode());
  text = $state('');
  kept_query = $state('');
  history = $state<string[]>(storage.search_history());
  scope = $state<string[]>([]);
  paging = $state(false);
  kind = $state<SearchMode>('search');
  searched = $state(false);
  stopped = $state(false);
  error = $state('');
  deep = $state(false);
  results = $state.raw<Candidate[]>([]);
  hits = $state.raw<QuickSearchHit[]>([]);
  terms = $state.raw<string[]>([]);
  names = $state.raw<Entry[]>([]);
  pagination = $state.raw<SearchPagination | null>(null);
  page = $state(1);
  elapsed = $state<number | null>(null);
  // The row highlighted (an index into `rows`), and the passage picker of a group.
  highlight = $state(-1);
  picker_open = $state(false);
  preview = $state.raw<PreviewItem | null>(null);
  document = $state.raw<Document | null>(null);
  preview_error = $state('');
  summary = $state.raw<Summary | null>(null);
  summary_shown = $state(false);
  // The result previewed again when the summary is hidden.
  remembered = $state.raw<PreviewItem | null>(null);

  #ports: SearchPorts;
  #host: SearchHost | null = null;
  #reads = 0;

  constructor(ports: Partial<SearchPorts> = {}) {
    this.#ports = { ...DEFAULT_PORTS, ...ports };
    const runner_ports = {
      run_query: this.#ports.run_query,
      cancel_query: this.#ports.cancel_query,
      resolve_tool_approval: async () => null,
      notice: (text: string) => this.#host?.notice(text),
      failure_text,
    };
    this.runner = new QueryRunner(runner_ports);
    this.summary_runner = new QueryRunner(runner_ports);
  }

  attach(host: SearchHost): () => void {
    this.#host = host;
    const off = on_query_progress((event) => {
      if (!this.runner.progress(event)) this.summary_runner.progress(event);
    });
    return () => {
      off();
      if (this.#host === host) this.#host = null;
    };
  }

  get settings(): Settings | null {
    return this.#host?.settings() ?? null;
  }

  get mode(): SearchMode {
    return effective_mode(this.stored_mode, this.settings);
  }

  get searching(): boolean {
    return this.runner.running;
  }

  get groups(): Group[] {
    return group_candidates(this.results);
  }

  // The rows of the list: a name search's entries, a quick search's hits, a deep search's groups of the page.
  get rows(): Row[] {
    if (this.kind === 'search_names') return entry_rows(this.names);
    if (this.kind === 'search') return quick_rows(this.hits);
    return group_rows(page_items(this.groups, this.page));
  }

  get pages(): number {
    return page_count(this.pagination);
  }

  get summary_live_text(): string {
    const summary = this.summary;
    if (!summary) return '';
    if (summary.running) return this.summary_runner.live?.answer ?? '';
    return summary.text;
  }

  get summary_sources(): Candidate[] {
    const summary = this.summary;
    if (!summary) return [];
    if (summary.running) return [...summary.sources, ...(this.summary_runner.live?.evidence ?? [])];
    return summary.sources;
  }

  // --- A. searching ------------------------------------------------------------------------------------------
  async search(page: number | null = null, mode: SearchMode = this.mode): Promise<void> {
    const text = page === null ? this.text.trim() : this.kept_query;
    if (text === '' || this.runner.busy || this.settings === null) return;
    const fresh = page === null;
    if (fresh) this.stop_summary();
    this.error = '';
    const id = random_uuid();
    this.kind = mode;
    this.searched = true;
    this.stopped = false;
    this.elapsed = null;
    this.deep = mode === 'deep_search';
    this.paging = !fresh;
    if (fresh) {
      this.names = [];
      this.results = [];
      this.hits = [];
      this.terms = [];
      this.pagination = null;
      this.page = 1;
      this.set_preview(null);
      this.highlight = -1;
      this.picker_open = false;
      this.kept_query = text;
      this.history = storage.record_search(text);
    }
    const before = this.preview;
    const scope = [...this.scope];
    const started = this.#ports.now();
    const took = () => Math.round(this.#ports.now() - started);
    const stage = FIRST_STAGES[mode];
    if (mode === 'search_names') {
      const result = await this.runner.run_work(
        id,
        EMPTY_MESSAGE,
        () => this.#ports.search_entries({ id, query: text, scope, page: page ?? 1 }),
        stage,
      );
      if (result.kind === 'reply') this.#take_names(result.value, took());
      else if (result.kind === 'failed') this.error = result.error;
    } else if (mode === 'search') {
      const result = await this.runner.run_work(
        id,
        EMPTY_MESSAGE,
        () => this.#ports.search_quick({ id, query: text, scope, page: page ?? 1 }),
        stage,
      );
      if (result.kind === 'reply') this.#take_quick(result.value, took(), before, fresh, text);
      else if (result.kind === 'failed') this.error = result.error;
    } else {
      const query = {
        id,
        kind: 'deep_search',
        question: text,
        scope,
        references: [],
        model: this.settings?.answer.model ?? '',
        conversation_id: null,
        replace_from: null,
        page: null,
        images: [],
      };
      const result = await this.runner.run_work(id, EMPTY_MESSAGE, () => this.#ports.run_query({ query }), stage);
      if (result.kind === 'reply') this.#take_deep(result.value, before, fresh, text);
      else if (result.kind === 'failed') this.error = result.error;
    }
    if (this.runner.running_id === '' && !this.stopped) {
      this.paging = false;
      this.page = this.pagination?.page ?? 1;
    }
  }

  // Each reply renders its list first: the preview rendered in the same task shares the task's budget.
  #take_names(reply: EntrySearch, elapsed: number): void {
    begin_budget();
    this.names = reply.entries ?? [];
    this.pagination = reply.pagination ?? null;
    this.page = this.pagination?.page ?? 1;
    this.elapsed = elapsed;
    this.highlight = this.names.length > 0 ? 0 : -1;
    this.#host?.scroll_top?.();
  }

  #take_quick(reply: QuickSearchPage, elapsed: number, before: PreviewItem | null, fresh: boolean, text: string): void {
    begin_budget();
    this.hits = reply.hits ?? [];
    this.results = hit_candidates(this.hits);
    this.terms = reply.terms ?? [];
    this.pagination = reply.pagination ?? null;
    this.page = this.pagination?.page ?? 1;
    this.elapsed = elapsed;
    this.#host?.scroll_top?.();
    this.highlight = this.rows.length > 0 ? 0 : -1;
    this.picker_open = false;
    if (this.results.length > 0) this.#preview_again(before);
    else {
      const file = this.hits.find((hit): hit is { entry: Entry } => 'entry' in hit && !hit.entry.directory);
      this.set_preview(file ? { kind: 'entry', entry: file.entry } : null);
    }
    if (fresh && this.results.length > 0) void this.ask_summary(text, false);
  }

  #take_deep(reply: QueryOutput, before: PreviewItem | null, fresh: boolean, text: string): void {
    begin_budget();
    this.terms = reply.terms ?? [];
    this.results = reply.results ?? [];
    this.elapsed = typeof reply.elapsed_ms === 'number' ? reply.elapsed_ms : null;
    this.pagination = deep_pagination(this.groups.length);
    this.page = 1;
    this.#host?.scroll_top?.();
    let showing_summary = false;
    if (fresh) {
      this.highlight = this.rows.length > 0 ? 0 : -1;
      this.picker_open = false;
      if (this.results.length > 0) showing_summary = this.ask_summary(text, true) !== null;
    }
    if (!fresh || !showing_summary) this.#preview_again(before);
  }

  // Previews the result of the document previewed before when the results hold it, else the first result.
  #preview_again(before: PreviewItem | null): void {
    if (before?.kind === 'candidate') {
      const same = this.results.find((c) => c.path === before.candidate.path);
      if (same) {
        const shown = this.results.find((c) => c.id === before.candidate.id && c.path === before.candidate.path);
        this.set_preview({ kind: 'candidate', candidate: shown ?? same });
        this.highlight = Math.max(0, this.rows.findIndex((row) => row.kind === 'group' && row.group.path === same.path));
        return;
      }
    }
    const first = this.results[0];
    this.set_preview(first ? { kind: 'candidate', candidate: first } : null);
  }

  // --- C. stopping -------------------------------------------------------------------------------------------
  stop(): void {
    this.stop_summary();
    if (!this.runner.running) return;
    this.stopped = true;
    this.paging = false;
    this.page = this.pagination?.page ?? 1;
    this.runner.abandon();
  }

  // --- D. pages ----------------------------------------------------------------------------------------------
  change_page(page: number): void {
    if (this.runner.busy || page === this.page || page < 1 || page > this.pages) return;
    if (this.kind === 'deep_search') {
      this.page = page;
      this.highlight = 0;
      this.picker_open = false;
      const first = page_items(this.groups, page)[0];
      if (first) this.set_preview({ kind: 'candidate', candidate: first.first });
      this.summary_shown = false;
      this.#host?.scroll_top?.();
      return;
    }
    void this.search(page, this.kind);
  }

  // --- mode and history --------------------------------------------------------------------------------------
  choose_mode(mode: SearchMode): void {
    if (this.runner.busy) return;
    this.stored_mode = mode;
    storage.choose_search_mode(mode);
    if (this.searched && this.text.trim() !== '') void this.search(null, mode);
  }

  search_history_entry(text: string): void {
    this.text = text;
    void this.search();
  }

  clear_history(): void {
    storage.clear_search_history();
    this.history = [];
  }

  // --- E. the result list ------------------------------------------------------------------------------------
  move(to: number): void {
    const rows = this.rows;
    if (rows.length === 0) return;
    const index = ((to % rows.length) + rows.length) % rows.length;
    this.highlight = index;
    this.picker_open = false;
    this.select_row(index);
  }

  select_row(index: number): void {
    const row = this.rows[index];
    if (!row) return;
    this.highlight = index;
    this.summary_shown = false;
    if (row.kind === 'group') this.set_preview({ kind: 'candidate', candidate: row.group.first });
    else this.set_preview({ kind: 'entry', entry: row.entry });
  }

  // The passages of the highlighted group, and the one previewed among them.
  get passages(): Candidate[] {
    const row = this.rows[this.highlight];
    return row?.kind === 'group' ? row.group.passages : [];
  }

  get passage_index(): number {
    const preview = this.preview;
    if (preview?.kind !== 'candidate') return -1;
    return this.passages.findIndex((c) => c === preview.candidate || c.id === preview.candidate.id);
  }

  step_passage(by: number): void {
    const passages = this.passages;
    const next = this.passage_index + by;
    const candidate = passages[next];
    if (candidate) this.set_preview({ kind: 'candidate', candidate });
  }

  choose_passage(candidate: Candidate): void {
    this.summary_shown = false;
    this.set_preview({ kind: 'candidate', candidate });
  }

  // --- F. preview --------------------------------------------------------------------------------------------
  set_preview(item: PreviewItem | null): void {
    const mine = ++this.#reads;
    const same_document =
      item?.kind === 'candidate' && this.preview?.kind === 'candidate' && this.preview.candidate.path === item.candidate.path && this.document !== null;
    this.preview = item;
    this.preview_error = '';
    if (item?.kind !== 'candidate') {
      this.document = null;
      return;
    }
    if (same_document) return;
    this.document = null;
    this.#ports.read_document({ path: item.candidate.path }).then(
      (document) => {
        if (mine === this.#reads) this.document = document;
      },
      (error: unknown) => {
        if (mine === this.#reads) this.preview_error = failure_text(error);
      },
    );
  }

  // The note over a document whose fingerprint is no longer the candidate's.
  get preview_changed(): boolean {
    const preview = this.preview;
    const document = this.document;
    return preview?.kind === 'candidate' && document !== null && preview.candidate.hash !== '' && document.hash !== preview.candidate.hash;
  }

  // --- G. summary --------------------------------------------------------------------------------------------
  // Asks for the summary of the results; `show` puts it in place of the preview. Returns its id, or null
  // when none is asked for.
  ask_summary(question: string, show: boolean): string | null {
    const settings = this.settings;
    if (!summary_wanted(settings) || this.results.length === 0) return null;
    const results = summary_results(this.results, settings);
    const id = random_uuid();
    const first = this.results[0];
    this.remembered = first ? { kind: 'candidate', candidate: first } : null;
    this.summary = { id, text: '', error: '', sources: [], context: null, running: true };
    this.summary_shown = show;
    void this.summary_runner
      .run_work(id, EMPTY_MESSAGE, () => this.#ports.summarize_search({ id, question, results: results as never }))
      .then((result) => {
        if (this.summary?.id !== id) return;
        if (result.kind === 'reply') {
          const reply: SearchSummary = result.value;
          this.summary = { id, text: reply.text ?? '', error: '', sources: reply.evidence ?? [], context: reply.context ?? null, running: false };
        } else if (result.kind === 'failed') {
          this.summary = { ...this.summary, error: result.error, running: false, text: this.summary_runner.live?.answer ?? '' };
        }
      });
    return id;
  }

  stop_summary(): void {
    this.summary_runner.abandon();
    this.summary = null;
    if (this.summary_shown) {
      this.summary_shown = false;
      if (this.remembered && !this.preview) this.set_preview(this.remembered);
    }
  }

  // The button "搜索总结": shows the summary (hiding the preview, remembered) or the preview again.
  toggle_summary(): void {
    if (!this.summary) return;
    if (this.summary_shown) {
      this.summary_shown = false;
      const back = this.remembered ?? this.preview;
      if (back) this.set_preview(back);
    } else {
      if (this.preview) this.remembered = this.preview;
      this.summary_shown = true;
    }
  }

  get summary_available(): boolean {
    return this.settings?.search_summary_enabled !== false && this.summary !== null;
  }

  // --- the quick-search hand-over ----------------------------------------------------------------------------
  // One candidate shown as the result, previewed.
  show_single(query: string, candidate: Candidate, deep: boolean): void {
    this.reset();
    this.text = query;
    this.kept_query = query;
    this.kind = deep ? 'deep_search' : 'search';
    this.deep = deep;
    this.searched = true;
    this.results = [candidate];
    this.hits = [{ candidate }];
    // The hand-over carries no terms of the search that found the candidate: the query's words are marked.
    this.terms = query.split(/\s+/).filter(Boolean);
    this.pagination = deep ? deep_pagination(1) : { total: 1, page: 1, page_size: 1 };
    this.highlight = 0;
    this.set_preview({ kind: 'candidate', candidate });
  }

  // Everything back to before the first search (mode, history and scope stay).
  reset(): void {
    this.stop();
    this.text = '';
    this.kept_query = '';
    this.searched = false;
    this.stopped = false;
    this.error = '';
    this.deep = false;
    this.results = [];
    this.hits = [];
    this.terms = [];
    this.names = [];
    this.pagination = null;
    this.page = 1;
    this.elapsed = null;
    this.highlight = -1;
    this.picker_open = false;
    this.set_preview(null);
    this.summary = null;
    this.summary_shown = false;
    this.remembered = null;
  }

  // Leaving the view: the running search and summary stop.
  leave(): void {
    this.stop();
  }
}

let session: SearchSession | null = null;

export function search_session(): SearchSession {
  session ??= new SearchSession();
  return session;
}
