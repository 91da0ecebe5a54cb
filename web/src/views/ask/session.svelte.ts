// The ask view's state for the life of the main window (the view itself is mounted again at every visit):
// the conversation on screen, the live turn with its running question, the question box's photos and
// references, help mode, the turn being edited, the regeneration awaiting confirmation, and the source
// preview and figure viewer that the view hosts.
import * as commands from '../../lib/commands';
import { failure_text } from '../../lib/i18n';
import { conversation_title, live_message, query_of } from '../../lib/query/live';
import { QueryRunner, type RunResult } from '../../lib/query/runner.svelte';
import { on_query_progress, on_tool_approval } from '../../lib/query/routes';
import { random_uuid } from '../../lib/transport/uuid';
import type { Candidate, ChatImage, Conversation, FigureRef, Message, MessageInput } from '../../lib/records';
import * as storage from '../../lib/storage';

export const HELP_SUGGESTIONS = ['怎么添加文件夹？', '怎么配置模型？', '怎么在浏览器里访问？'] as const;

export interface SessionHost {
  model(): string | null; // the answer model, null while the settings are not loaded
  // A conversation as a reply gave it: the conversation list takes it in place (the service's
  // "history-changed" then lists them again once).
  conversation_changed(conversation: Conversation): void;
  notice(text: string, action?: () => void, values?: Record<string, unknown>): void;
}

export interface Earlier {
  message: Message;
  question: string;
  replace_from: number | null;
}

export function is_help_conversation(conversation: Conversation): boolean {
  return conversation.messages.some((m) => m.help === true);
}

export class AskSession {
  runner: QueryRunner;
  conversation = $state.raw<Conversation | null>(null);
  live_position = $state(0);
  box = $state('');
  references = $state<string[]>([]);
  photos = $state.raw<ChatImage[]>([]);
  uploading = $state(0);
  generation = 0;
  help = $state(false);
  suggestion = $state(-1);
  editing = $state<{ index: number; text: string } | null>(null);
  regenerate_confirm = $state<number | null>(null);
  error = $state('');
  scope = $state<string[]>([]);
  preview = $state.raw<Candidate | null>(null);
  figure = $state.raw<{ figures: FigureRef[]; index: number } | null>(null);
  figure_display = $state<'inline' | 'gallery'>(storage.figure_display());
  // Raised to ask the view to focus the question box.
  focus_request = $state(0);

  constructor(runner?: QueryRunner) {
    this.runner =
      runner ??
      new QueryRunner({
        run_query: commands.run_query,
        cancel_query: commands.cancel_query,
        resolve_tool_approval: commands.resolve_tool_approval,
        notice: (text) => this.#host?.notice(text),
        failure_text,
      });
  }

  #host: SessionHost | null = null;

  attach(host: SessionHost): () => void {
    this.#host = host;
    const off_progress = on_query_progress((event) => void this.runner.progress(event));
    const off_approval = on_tool_approval((approval) => void this.runner.tool_approval(approval));
    return () => {
      off_progress();
      off_approval();
    };
  }

  get turns(): Message[] {
    const messages = this.conversation?.messages ?? [];
    const live = this.runner.live;
    return live ? [...messages.slice(0, this.live_position), live] : messages;
  }

  get home(): boolean {
    return this.turns.length === 0;
  }

  get placeholder(): string {
    if (this.runner.running) return '回答生成中，可以先输入下一个问题…';
    if (this.help) return this.offered_suggestion ?? '询问 NUV Davo 用法…';
    return '向你的文件提问，输入 @ 引用文件…';
  }

  // The help suggestion offered in the empty box, when one is.
  get offered_suggestion(): string | null {
    if (!this.help || this.conversation !== null || this.runner.live !== null || this.suggestion < 0) return null;
    return HELP_SUGGESTIONS[this.suggestion % 3] ?? null;
  }

  reset_photos(): void {
    this.generation += 1;
    this.photos = [];
    this.uploading = 0;
  }

  // A. Submits a question; resolves with the run's result, or null when nothing was sent.
  async submit(earlier: Earlier | null = null, given_text: string | null = null): Promise<RunResult | null> {
    const host = this.#host;
    const model = host?.model() ?? null;
    if (earlier === null && this.uploading > 0) return null;
    if (this.runner.busy || model === null) return null;
    const help = this.help;
    const photos = help ? [] : (earlier?.message.images ?? this.photos);
    const scope = earlier ? earlier.message.scope : help ? [] : this.scope;
    const references = help ? [] : (earlier?.message.references ?? this.references);
    const question = (given_text ?? earlier?.question ?? (this.box.trim() || this.offered_suggestion || '')).trim();
    if (question === '' && photos.length === 0) return null;

    const id = random_uuid();
    this.error = '';
    const now = Date.now();
    if (this.conversation === null) {
      this.conversation = { id, title: conversation_title(question || '请看这张照片'), messages: [], updated: now, deleted: false };
    }
    const replace_from = earlier?.replace_from ?? null;
    this.live_position = replace_from ?? this.conversation.messages.length;
    const submission = {
      id,
      help,
      question,
      photos,
      scope,
      references,
      model,
      // A conversation made here for this question is not stored yet: the service makes it.
      conversation_id: this.conversation.messages.length > 0 ? this.conversation.id : null,
      replace_from,
      now,
    };
    const plain = earlier === null;
    if (plain) {
      this.box = '';
      this.reset_photos();
    }
    const result = await this.runner.run(query_of(submission), live_message(submission));
    if (result.kind === 'reply') {
      const next = result.output.conversation;
      if (next) this.conversation = carry_figures(next, this.runner.live);
      this.runner.drop_live();
      if (plain) this.references = [];
      if (next) host?.conversation_changed(next);
    } else if (result.kind === 'failed') {
      this.error = result.error;
    }
    return result;
  }

  // G. Regenerates turn `index` with question `question`, then offers the undo.
  async regenerate(index: number, question: string): Promise<void> {
    const conversation = this.conversation;
    const message = this.turns[index];
    if (!message || this.runner.busy) return;
    this.editing = null;
    this.regenerate_confirm = null;
    const copy = conversation && index < conversation.messages.length ? conversation : null;
    const result = await this.submit({ message, question, replace_from: copy ? index : null });
    if (!copy || result === null || result.kind === 'stale') return;
    const host = this.#host;
    host?.notice(result.kind === 'failed' ? '重新生成未完成' : '已重新生成回答', () => void this.restore(copy, '已恢复原问答'));
  }

  // Sends a kept copy of a conversation's messages back.
  async restore(copy: Conversation, done: string): Promise<void> {
    try {
      const next = await commands.replace_messages({ id: copy.id, messages: copy.messages as MessageInput[] });
      this.apply_replaced(copy.id, next);
      this.#host?.notice(done);
    } catch (error) {
      this.#host?.notice(failure_text(error));
    }
  }

  // Removes turn `index` (with its undo).
  async delete_turn(index: number): Promise<void> {
    const copy = this.conversation;
    if (!copy || this.runner.busy || index >= copy.messages.length) return;
    try {
      const next = await commands.replace_messages({
        id: copy.id,
        messages: copy.messages.filter((_, i) => i !== index) as MessageInput[],
      });
      this.apply_replaced(copy.id, next);
      this.#host?.notice('已删除此轮问答', () => void this.restore(copy, '已恢复此轮问答'));
    } catch (error) {
      this.#host?.notice(failure_text(error));
    }
  }

  apply_replaced(id: string, next: Conversation | null): void {
    if (next === null) return;
    if (this.conversation?.id === id) {
      this.conversation = next;
      this.runner.clear_live();
    }
    this.#host?.conversation_changed(next);
  }

  // H. A new conversation, in help mode or not (null keeps the mode).
  new_conversation(help: boolean | null = null): boolean {
    if (this.runner.busy) return false;
    const next_help = help ?? this.help;
    this.editing = null;
    this.regenerate_confirm = null;
    if (next_help) this.suggestion = (this.suggestion + 1) % 3;
    this.help = next_help;
    this.conversation = null;
    this.runner.clear_live();
    this.figure = null;
    this.box = '';
    this.reset_photos();
    this.references = [];
    this.preview = null;
    this.error = '';
    this.focus_request += 1;
    return true;
  }

  // I2. Opens a conversation of the list.
  open(conversation: Conversation): boolean {
    if (this.conversation?.id === conversation.id || this.runner.busy) return false;
    this.conversation = conversation;
    this.help = is_help_conversation(conversation);
    this.runner.clear_live();
    this.references = [];
    this.box = '';
    this.reset_photos();
    this.preview = null;
    this.error = '';
    return true;
  }

  // After a reload of the list: the conversation on screen becomes its new record; a conversation gone
  // from the list clears the view unless a question runs.
  sync(list: readonly Conversation[]): void {
    const current = this.conversation;
    if (!current) return;
    const found = list.find((c) => c.id === current.id);
    if (found) {
      if (found !== current && !this.runner.busy) {
        this.conversation = found;
        // A failed or stopped turn that the service did not keep stays on screen.
        if (found.messages.length !== this.live_position) this.runner.clear_live();
      }
    } else if (!this.runner.busy && this.runner.live === null) {
      this.conversation = null;
      this.runner.clear_live();
    }
  }

  // The window's copy of a saved note's path.
  set_note_path(conversation_id: string, index: number, path: string): void {
    const current = this.conversation;
    if (!current || current.id !== conversation_id || !current.messages[index]) return;
    const messages = current.messages.map((m, i) => (i === index ? { ...m, note_path: path } : m));
    this.conversation = { ...current, messages };
  }

  set_figure_display(display: 'inline' | 'gallery'): void {
    this.figure_display = display;
    storage.write(storage.KEYS.figure_display, display);
  }
}

// The stored evidence takes over the figure images already loaded for the live evidence: a figure with the
// same "id" and another "path" points at the loaded path.
export function carry_figures(next: Conversation, live: Message | null): Conversation {
  if (!live) return next;
  const loaded = new Map<string, string>();
  for (const candidate of live.evidence) for (const f of candidate.figures ?? []) loaded.set(f.id, f.path);
  if (loaded.size === 0) return next;
  figure_paths_carried.clear();
  for (const message of next.messages) {
    for (const candidate of message.evidence) {
      for (const f of candidate.figures ?? []) {
        const before = loaded.get(f.id);
        if (before && before !== f.path) figure_paths_carried.set(f.path, before);
      }
    }
  }
  return next;
}

// Stored figure path → the live path whose image is already loaded.
export const figure_paths_carried = new Map<string, string>();

let shared: AskSession | null = null;

// The main window's one session.
export function ask_session(): AskSession {
  shared ??= new AskSession();
  return shared;
}
