// The main window's frame as logic, beside the components that draw it: which view is shown, the start load
// and its retry, the document being opened, the drawer of the narrow layout, the quit request, the
// quick-search hand-over and the keyboard table. The data lives in the stores; the dialogs open through
// the dialog host; what the views may ask of the frame is `FrameContext`, made here.
import { tick } from 'svelte';
import * as commands from '../commands';
import { failure_text, language, language_ready, locale_of } from '../i18n';
import { browser_mode } from '../mode';
import type { Draft } from '../records';
import { hand_search, plan_handover, reset_search } from '../search/handover';
import { docs_url } from '../site';
import * as storage from '../storage';
import { conversations, drafts, library, notes, save_settings, settings, type EditorDocument } from '../stores';
import { event_listen } from '../commands/events';
import { on_web_reconnected, type Unsubscribe } from '../transport';
import * as registry from '../../views/registry';
import { get } from 'svelte/store';
import type { DocumentTarget, FrameContext, PreviewTarget } from './context';
import { close_context_menu, context_menu } from './context_menu';
import { dialogs } from './dialogs.svelte';
import { dismiss_pop_ups } from './dismiss';
import { frame_key_action, type KeyState } from './keyboard';
import { notify_failure, show_notice } from './notices.svelte';
import { external_link_target, focus_when_shown } from './page';
import { route_new_conversation, route_query_progress, route_tool_approval } from '../query/routes';
import { is_indexed_file, resolve_view, start_view, type View } from './start';
import { base_name } from '../paths';
import { Layout } from './layout.svelte';
import { CONTEXT_MENU_HOST, TUTORIAL } from './lazy_parts';

export const discover_available = !browser_mode;

// Settles once two more frames have been drawn (the start view's module comes a moment after the frame that
// ends the loading state); at once where nothing draws.
function after_drawn(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))));
}

export class Frame {
  view = $state<View>('ask');
  loading = $state(true);
  start_failure = $state('');
  retrying = $state(false);
  document_target = $state<DocumentTarget | null>(null);
  // The document being opened: a newer open, a view switch or "取消" aborts it.
  document_open = $state<AbortController | null>(null);
  discover_visible = $state(discover_available && storage.discover_visible());
  discover_loaded = $state(false);
  onboarding_shown = $state(!browser_mode && !storage.onboarding_seen());
  indicator_animate = $state(false);
  readonly layout = new Layout();

  constructor() {
    // The start's chunks load beside its first requests: the view the last start showed (the library in
    // browser mode, else the ask view when none is known), and the frame's parts that its first frame lacks.
    registry.preload_start(browser_mode ? 'files' : (storage.read(storage.KEYS.start_view) ?? 'ask'), !browser_mode);
    for (const load of this.onboarding_shown ? [CONTEXT_MENU_HOST, TUTORIAL] : [CONTEXT_MENU_HOST]) load().catch(() => undefined);
    drafts.discarded = () => {
      if (this.view === 'editor') this.view = 'files';
    };
  }
  #unmounted = false;
  #quitting = false;
  // A view the person chose while the start still loaded: the start keeps it instead of its own.
  #chosen = false;
  #stop_view_focus = () => {};
  #released: Unsubscribe[] = [];
  #stop_site_sync: (() => void) | null = null;
  #stop_clipboard: (() => void) | null = null;

  // --- views ---------------------------------------------------------------------------------------------
  async switch_view(target: View, by_pointer = false): Promise<void> {
    const next = resolve_view(target, drafts.draft !== null);
    this.indicator_animate = by_pointer && !browser_mode && next !== this.view;
    this.view = next;
    this.#chosen = true;
    this.cancel_document_open();
    close_context_menu();
    if (next === 'discover') this.discover_loaded = true;
    if (this.layout.narrow) this.layout.drawer_open = false;
    await tick();
    const selector =
      next === 'ask' ? '[data-focus="question"]' : next === 'search' ? '[data-focus="search"]' : next === 'editor' ? '[data-focus="editor"]' : null;
    this.#stop_view_focus();
    if (selector) this.#stop_view_focus = focus_when_shown(selector, () => this.view === next);
  }

  cancel_document_open(): void {
    this.document_open?.abort();
    this.document_open = null;
  }

  async open_document(load: (signal: AbortSignal) => Promise<void>): Promise<boolean> {
    this.cancel_document_open();
    const controller = new AbortController();
    this.document_open = controller;
    try {
      await load(controller.signal);
      return !controller.signal.aborted;
    } catch (error) {
      if (!controller.signal.aborted) throw error;
      return false;
    } finally {
      if (this.document_open === controller) this.document_open = null;
    }
  }

  set_discover_visible(visible: boolean): void {
    if (!discover_available) return;
    storage.write(storage.KEYS.discover_visible, visible ? '1' : '0');
    this.discover_visible = visible;
    if (!visible && this.view === 'discover') void this.switch_view('ask');
  }

  // --- drafts ---------------------------------------------------------------------------------------------
  async edit_document(document: EditorDocument, options: { dirty?: boolean } = {}): Promise<boolean> {
    if (!(await drafts.open(document, options))) return false;
    await this.switch_view('editor');
    return true;
  }

  // A stored draft holds edits that never reached its document: it opens as unsaved.
  open_stored_draft(value: Draft): void {
    void drafts.open(value, { dirty: true, settled: true });
    void this.switch_view('editor');
  }

  async close_draft(): Promise<boolean> {
    if (!(await drafts.close())) return false;
    if (this.view === 'editor') await this.switch_view('files');
    return true;
  }

  async quit_requested(): Promise<void> {
    if (this.#quitting || drafts.asking) return;
    this.#quitting = true;
    try {
      if (drafts.draft !== null && drafts.dirty) await commands.reveal_main_window();
      if (await drafts.confirm_unsaved()) await commands.quit_application();
    } catch (error) {
      notify_failure(error);
    } finally {
      this.#quitting = false;
    }
  }

  // --- settings -------------------------------------------------------------------------------------------
  async toggle_theme(): Promise<void> {
    if (!settings.value) return;
    const shown = document.documentElement.dataset['theme'] === 'dark' ? 'dark' : 'light';
    try {
      await save_settings({ ...$state.snapshot(settings.value), theme: shown === 'dark' ? 'light' : 'dark' });
      show_notice('设置已保存');
    } catch (error) {
      notify_failure(error);
    }
  }

  async after_clear_all_data(): Promise<void> {
    drafts.clear();
    conversations.clear();
    library.clear();
    notes.clear();
    this.view = 'ask';
    this.discover_visible = discover_available;
    storage.clear_local_keys(browser_mode);
    reset_search();
    try {
      await settings.load();
      if (!browser_mode) await (await registry.SITE_SYNC()).load_site_records();
      show_notice('所有应用数据已清除，设置已恢复默认，本地原文件已保留。');
    } catch (error) {
      notify_failure(error);
    }
  }

  // --- dialogs --------------------------------------------------------------------------------------------
  open_settings(tab = 'general'): void {
    void dialogs.open(registry.SETTINGS_DIALOG, { tab });
  }

  add_folder(): void {
    if (browser_mode) void this.switch_view('files');
    else void dialogs.open(registry.FOLDER_PICKER_DIALOG, {});
  }

  preview_file(target: PreviewTarget): void {
    void dialogs.open(registry.FILE_PREVIEW_DIALOG, { target });
  }

  open_share(code: string, path = ''): void {
    void dialogs.open(registry.SHARE_DIALOG, { code, path });
  }

  open_help(): void {
    commands.open_external_link({ url: docs_url(locale_of(get(language)).docs) }).catch(notify_failure);
  }

  close_tutorial(): void {
    this.onboarding_shown = false;
    storage.write(storage.KEYS.onboarding_seen, '1');
  }

  // --- start ----------------------------------------------------------------------------------------------
  async #load_start_data(): Promise<void> {
    this.start_failure = '';
    // The lists and the site records depend on no setting: they are read beside the settings, not after them
    // (a round trip less before the start view shows). Each is awaited below; a failure that comes while
    // the settings are still read is not left unhandled meanwhile.
    const jobs: Promise<unknown>[] = [library.reload(), notes.reload(), conversations.reload()];
    if (browser_mode) jobs.push(library.load_web_library());
    const lists = Promise.all(jobs);
    // The site records, then their periodic synchronisation (its module loaded on the first start load).
    const sites = browser_mode
      ? null
      : registry.SITE_SYNC().then(async (sync) => {
          await sync.load_site_records();
          return sync;
        });
    for (const pending of [lists, sites]) pending?.catch(() => undefined);
    await settings.load();
    // The views show in the chosen language from their first frame.
    await language_ready();
    if (this.#unmounted) return;
    if (sites) {
      const sync = await sites;
      if (!this.#unmounted && !this.#stop_site_sync) this.#stop_site_sync = sync.start_site_sync();
    }
    if (this.#unmounted) return;
    const credential_error = settings.value?.credential_error;
    if (typeof credential_error === 'string' && credential_error) show_notice(credential_error);
    if (!this.#chosen) {
      this.view = start_view({
        browser: browser_mode,
        discover_visible: this.discover_visible,
        discover_start: storage.discover_start(),
        start_page: settings.value?.start_page,
      });
      storage.write(storage.KEYS.start_view, this.view);
    }
    await lists;
    if (browser_mode && library.roots.length > 0) library.selected_folder = library.roots[0]?.path ?? null;
    this.start_failure = '';
  }

  async #start(): Promise<void> {
    let started = false;
    try {
      await this.#load_start_data();
      const stored = await drafts.stored();
      const first = stored[0];
      if (!this.#unmounted && first) show_notice('有 {value0} 份未保存草稿', () => this.open_stored_draft(first), { value0: stored.length });
      started = true;
    } catch (error) {
      if (!this.#unmounted) this.start_failure = failure_text(error);
    } finally {
      if (!this.#unmounted) this.loading = false;
    }
    if (!started || browser_mode || this.#unmounted) return;
    // The quick-search window's page shares this page's web process: it loads once the start view is drawn,
    // so that its parsing and script do not hold that first frame back.
    await after_drawn();
    if (!this.#unmounted) await commands.quick_search_main_ready().catch(notify_failure);
  }

  async retry(): Promise<void> {
    if (this.retrying) return;
    this.retrying = true;
    this.loading = true;
    try {
      await this.#load_start_data();
    } catch (error) {
      if (!this.#unmounted) this.start_failure = failure_text(error);
    } finally {
      this.retrying = false;
      if (!this.#unmounted) this.loading = false;
    }
  }

  #keep(unsubscribe: Unsubscribe): void {
    if (this.#unmounted) unsubscribe();
    else this.#released.push(unsubscribe);
  }

  // The subscriptions, each made before the next, then the start load.
  async mount(): Promise<void> {
    // The quick-search hand-over has its own subscription, made before the others.
    if (!browser_mode) event_listen('quick-search-open', () => void this.#take_quick_search()).then((u) => this.#keep(u), () => undefined);
    try {
      this.#keep(await event_listen('quit-requested', () => void this.quit_requested()));
      this.#keep(
        await event_listen('app-error', (event) => {
          const text = failure_text(event.payload);
          if (this.loading) this.start_failure = text;
          else show_notice(text);
        }),
      );
      await library.follow(notify_failure);
      await notes.follow(notify_failure);
      await conversations.follow(notify_failure);
      await settings.follow(notify_failure);
      // Browser mode: once the service answers again after it could not be reached, the start load runs
      // again, as the start failure panel's retry does.
      if (browser_mode) this.#keep(on_web_reconnected(() => void this.retry()));
      this.#keep(await event_listen('tool-approval', (event) => route_tool_approval(event.payload)));
      this.#keep(await event_listen('query-progress', (event) => route_query_progress(event.payload)));
    } catch (error) {
      if (!this.#unmounted) {
        this.start_failure = failure_text(error);
        this.loading = false;
      }
      return;
    }
    if (!browser_mode) {
      void registry.SHARE_CLIPBOARD().then((watch) => {
        if (this.#unmounted) return;
        this.#stop_clipboard = watch.watch_clipboard({
          quiet: () => this.loading || dialogs.modal,
          open: (code) => this.open_share(code),
        });
      });
    }
    await this.#start();
  }

  unmount(): void {
    this.#unmounted = true;
    this.#stop_site_sync?.();
    this.#stop_clipboard?.();
    for (const store of [library, notes, conversations, settings]) store.stop();
    for (const unsubscribe of this.#released.splice(0)) unsubscribe();
  }

  // --- quick-search hand-over -------------------------------------------------------------------------------
  async #take_quick_search(): Promise<void> {
    if (settings.value === null) return;
    try {
      const request = await commands.take_quick_search_request();
      if (!request || this.#unmounted) return;
      dialogs.close_all();
      dismiss_pop_ups();
      if (storage.onboarding_seen()) this.onboarding_shown = false;
      // An entry opens (a folder in the files view, a file in its preview); anything else goes to the search
      // view, which shows the one candidate, runs the search or focuses its box.
      const handover = plan_handover(request);
      if (handover.kind === 'file') {
        this.preview_file({ entry: handover.entry, not_indexed: !is_indexed_file(library.files, handover.entry.path) });
        return;
      }
      if (handover.kind === 'folder') {
        library.selected_folder = handover.path;
        await this.switch_view('files');
        return;
      }
      hand_search(handover.request);
      await this.switch_view('search');
    } catch (error) {
      notify_failure(error);
    }
  }

  // --- keyboard and links ---------------------------------------------------------------------------------
  keydown(event: KeyboardEvent): void {
    const state: KeyState = {
      tutorial_open: this.onboarding_shown,
      dialog_open: dialogs.modal || get(context_menu) !== null || document.querySelector('.dialog-card') !== null,
      narrow: this.layout.narrow,
      drawer_open: this.layout.drawer_open,
      view: this.view,
      read_only: drafts.draft?.read_only === true,
    };
    const action = frame_key_action(event, state);
    if (action === null) return;
    event.preventDefault();
    if (action === 'close-drawer') void this.layout.close_drawer();
    else if (action === 'search') void this.switch_view('search');
    else if (action === 'new-conversation') {
      route_new_conversation();
      void this.switch_view('ask');
    } else if (action === 'save-draft' && drafts.can_save) {
      drafts.save().catch((error: unknown) => {
        if (!(error instanceof DOMException && error.name === 'AbortError')) notify_failure(error);
      });
    }
  }

  // Links in the page open outside it, through the link opener; returns the release.
  intercept_links(): () => void {
    const click = (event: MouseEvent) => {
      if (event.defaultPrevented || event.button !== 0) return;
      const anchor = (event.target as Element | null)?.closest?.('a[href]');
      if (!(anchor instanceof HTMLAnchorElement)) return;
      const url = external_link_target(anchor.getAttribute('href'), location.href);
      if (url === null) return;
      event.preventDefault();
      window.dispatchEvent(new CustomEvent('open-external-link', { detail: url }));
    };
    const open = (event: Event) => {
      const url = (event as CustomEvent<string>).detail;
      commands.open_external_link({ url }).catch(notify_failure);
    };
    const context = (event: MouseEvent) => event.preventDefault();
    document.addEventListener('click', click);
    document.addEventListener('contextmenu', context);
    window.addEventListener('open-external-link', open);
    return () => {
      document.removeEventListener('click', click);
      document.removeEventListener('contextmenu', context);
      window.removeEventListener('open-external-link', open);
    };
  }

  // --- what the views may ask of the frame --------------------------------------------------------------------
  context(): FrameContext {
    const frame = this;
    return {
      state: () => ({
        get view() {
          return frame.view;
        },
        get settings() {
          return settings.value;
        },
        get document() {
          return frame.document_target;
        },
      }),
      show_notice,
      switch_view: (target, by_pointer = false) => this.switch_view(target, by_pointer),
      save_settings,
      after_clear_all_data: () => this.after_clear_all_data(),
      edit_document: (document, options) => this.edit_document(document, options),
      close_draft: () => this.close_draft(),
      open_document: (load) => this.open_document(load),
      open_share: (path) => this.open_share('', path),
      open_publish: (path) => void dialogs.open(registry.PUBLISH_DIALOG, { path }),
      set_discover_visible: (visible) => this.set_discover_visible(visible),
      show_document: async (target) => {
        this.document_target = target;
        await this.switch_view('document');
      },
      preview_file: (target) => this.preview_file(target),
      open_docling: () => void dialogs.open(registry.DOCLING_DIALOG, {}),
      open_settings: (tab) => this.open_settings(tab),
      open_path: (path) => {
        this.document_target = { path, name: base_name(path) };
        void this.switch_view('document');
      },
      add_folder: () => this.add_folder(),
    };
  }
}
