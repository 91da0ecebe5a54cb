// One window's running question: the running and stopping ids, the stage, the tool in progress, the live
// answer (grown by "query-progress" and published once per animation frame, so a fast stream never
// redraws per delta), the pending tool approval and the stop. Replies, failures and events of any other
// question change nothing. The ask view drives it; the search view runs its searches through it too.
import type { Message, Progress, Query, QueryOutput, ToolApproval } from '../records';
import { apply_progress, FIRST_STAGE, type LiveState } from './live';

export interface RunnerPorts {
  run_query(args: { query: Query }): Promise<QueryOutput>;
  cancel_query(args: { id: string }): Promise<unknown>;
  resolve_tool_approval(args: { id: string; allow: boolean }): Promise<unknown>;
  // A failure of an approval or a stop, as a notice (the text untranslated).
  notice(text: string): void;
  failure_text(error: unknown): string;
  // Runs `flush` before the next frame is drawn.
  schedule?(flush: () => void): void;
}

export type WorkResult<T> =
  | { kind: 'reply'; value: T }
  | { kind: 'failed'; error: string }
  | { kind: 'stale' };

export type RunResult =
  | { kind: 'reply'; output: QueryOutput }
  | { kind: 'failed'; error: string }
  // Another question runs now, the question was stopped or the runner was closed: nothing to do.
  | { kind: 'stale' };

function next_frame(flush: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(flush);
  else setTimeout(flush, 16);
}

export class QueryRunner {
  running_id = $state('');
  stopping_id = $state('');
  stage = $state('');
  running_tool = $state('');
  // The live answer as last published (a new object at every publication).
  live = $state.raw<Message | null>(null);
  approval = $state.raw<ToolApproval | null>(null);

  #ports: RunnerPorts;
  #work: LiveState | null = null;
  #flush_planned = false;
  #closed = false;

  constructor(ports: RunnerPorts) {
    this.#ports = ports;
  }

  get running(): boolean {
    return this.running_id !== '';
  }

  // A question running or being stopped: no other may start.
  get busy(): boolean {
    return this.running_id !== '' || this.stopping_id !== '';
  }

  // Starts the question `query` with its live message. Resolves with the reply, the failure (the live
  // message then has status "failed" and the error) or stale.
  async run(query: Query, message: Message): Promise<RunResult> {
    const result = await this.run_work(query.id, message, () => this.#ports.run_query({ query }));
    return result.kind === 'reply' ? { kind: 'reply', output: result.value } : result;
  }

  // Runs any work of the service under `id` (a question, a search, a summary) as the running work: its
  // progress events grow the live message (stage, text, evidence) as a question's do.
  async run_work<T>(id: string, message: Message, call: () => Promise<T>, stage = FIRST_STAGE): Promise<WorkResult<T>> {
    if (this.busy || this.#closed) return { kind: 'stale' };
    this.running_id = id;
    this.stage = stage;
    this.running_tool = '';
    this.#work = { message: { ...message }, stage, running_tool: '' };
    this.live = { ...this.#work.message };
    let result: WorkResult<T>;
    try {
      const value = await call();
      result = this.running_id === id && !this.#closed ? { kind: 'reply', value } : { kind: 'stale' };
    } catch (error) {
      if (this.running_id === id && !this.#closed) {
        const text = this.#ports.failure_text(error);
        if (this.#work) this.#work.message = { ...this.#work.message, status: 'failed', error: text };
        result = { kind: 'failed', error: text };
      } else {
        result = { kind: 'stale' };
      }
    }
    if (this.running_id === id) this.#finish();
    return result;
  }

  // Leaves the running work at once (its reply and events no longer count) and asks the service to stop
  // it; a failure of that request is a notice. Returns the id left, or '' when nothing ran.
  abandon(): string {
    const id = this.running_id;
    if (id === '') return '';
    if (this.#work) this.#work.message = { ...this.#work.message, status: 'stopped' };
    this.#finish();
    this.#ports.cancel_query({ id }).catch((error: unknown) => {
      if (!this.#closed) this.#ports.notice(this.#ports.failure_text(error));
    });
    return id;
  }

  // The reply has replaced the conversation on screen: the live message goes.
  drop_live(): void {
    this.#work = null;
    this.live = null;
  }

  // A "query-progress" event: applied when it belongs to the running question and it is not being stopped.
  // Returns whether it did.
  progress(event: Progress): boolean {
    if (!this.#work || event.id !== this.running_id || event.id === this.stopping_id) return false;
    apply_progress(this.#work, event);
    this.#plan_flush();
    return true;
  }

  // A "tool-approval" event. A pending approval that a later one replaces is answered "deny" first, so the
  // service never waits on an approval that no dialog can answer any more.
  tool_approval(approval: ToolApproval): boolean {
    if (approval.query_id === '' || approval.query_id !== this.running_id || approval.query_id === this.stopping_id) {
      return false;
    }
    const pending = this.approval;
    if (pending && pending.id !== approval.id) this.#resolve(pending.id, false);
    this.approval = approval;
    return true;
  }

  // The user's answer to the dialog (closing it counts as deny): the dialog closes first.
  answer_approval(allow: boolean): void {
    const pending = this.approval;
    if (!pending) return;
    this.approval = null;
    this.#resolve(pending.id, allow);
  }

  // Stops the running question. Resolves true when it was stopped.
  async stop(): Promise<boolean> {
    const id = this.running_id;
    if (id === '' || this.stopping_id !== '') return false;
    this.stopping_id = id;
    this.approval = null;
    let stopped = false;
    try {
      await this.#ports.cancel_query({ id });
      if (this.running_id === id && !this.#closed) {
        if (this.#work) this.#work.message = { ...this.#work.message, status: 'stopped' };
        this.#publish_now();
        this.#work = null;
        this.running_id = '';
        this.stage = '';
        this.running_tool = '';
        stopped = true;
      }
    } catch (error) {
      if (!this.#closed) this.#ports.notice(this.#ports.failure_text(error));
    }
    this.stopping_id = '';
    return stopped;
  }

  // Replaces the live message on screen (a failed or stopped turn that the next reload clears).
  clear_live(): void {
    if (this.busy) return;
    this.drop_live();
  }

  // Publishes pending progress at once (tests, and before reading the live message outside a frame).
  flush(): void {
    this.#publish_now();
  }

  close(): void {
    this.#closed = true;
  }

  #finish(): void {
    this.#publish_now();
    this.#work = null;
    this.running_id = '';
    this.stage = '';
    this.running_tool = '';
    this.approval = null;
  }

  #resolve(id: string, allow: boolean): void {
    this.#ports.resolve_tool_approval({ id, allow }).catch((error: unknown) => {
      if (!this.#closed) this.#ports.notice(this.#ports.failure_text(error));
    });
  }

  #plan_flush(): void {
    if (this.#flush_planned) return;
    this.#flush_planned = true;
    (this.#ports.schedule ?? next_frame)(() => {
      this.#flush_planned = false;
      this.#publish_now();
    });
  }

  #publish_now(): void {
    const work = this.#work;
    if (!work) return;
    this.stage = work.stage;
    this.running_tool = work.running_tool;
    this.live = { ...work.message };
  }
}
