// The browser-mode transport: commands posted to the local service's web server, events from one long-lived
// GET /web/events response, and the small session layer that holds the access code and the tab identity.
//
// Every session start, session end and access change bumps the session generation, so a late 401 that
// belongs to an older session never ends a newer one.

import { EventBlockReader } from './event_stream';
import { operation_request } from './keys';
import type { AppEvent, EventHandler, Unsubscribe } from './types';

export const CODE_KEY = 'nuv.web.code';
const RETRY_DELAY_MS = 1500;
// While the service cannot be reached, the session is asked for again after these pauses (the last repeats).
const SESSION_RETRY_MS = [1500, 3000, 5000, 10000];

export const TEXT_RECONNECT = '请重新连接网页服务';
export const TEXT_UNREACHABLE = '无法连接网页服务';
export const TEXT_WRONG_CODE = '访问码不正确';

export interface WebEnvironment {
  fetch: (input: string, init?: RequestInit) => Promise<Response>;
  local: Storage | null;
  session: Storage | null;
  uuid: () => string;
  // Resolves after `ms`, or at once when the signal aborts.
  sleep: (ms: number, signal: AbortSignal) => Promise<void>;
  warn: (message: string) => void;
}

export type AccessAction = { action: 'web_set_access_code'; required: boolean } | { action: 'web_rotate_code' };

interface Stream {
  abort: AbortController;
}

function storage_get(storage: Storage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function storage_set(storage: Storage | null, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // Storage refused (private mode, quota): the code is simply not remembered.
  }
}

function storage_remove(storage: Storage | null, key: string): void {
  try {
    storage?.removeItem(key);
  } catch {
    // As above.
  }
}

function error_message(value: unknown): string | null {
  if (value === null || typeof value !== 'object') return null;
  const error = (value as { error?: unknown }).error;
  if (error === null || typeof error !== 'object') return null;
  const message = (error as { message?: unknown }).message;
  return typeof message === 'string' ? message : null;
}

export class WebTransport {
  access_code = '';
  tab_id = '';
  generation = 0;
  readonly notifications = new EventTarget();
  #stream: Stream | null = null;
  #pending: Promise<unknown> | null = null;
  #session_retry: AbortController | null = null;
  #env: WebEnvironment;

  constructor(env: WebEnvironment) {
    this.#env = env;
  }

  // --- stored code -----------------------------------------------------------------------------------------

  stored_access_code(): string {
    return storage_get(this.#env.local, CODE_KEY) ?? storage_get(this.#env.session, CODE_KEY) ?? '';
  }

  // Removes the code from either storage, only where the stored value is that code.
  forget_code(code: string): void {
    for (const storage of [this.#env.local, this.#env.session]) {
      if (storage_get(storage, CODE_KEY) === code) storage_remove(storage, CODE_KEY);
    }
  }

  // --- session ---------------------------------------------------------------------------------------------

  #headers(content_type?: string): Record<string, string> {
    const headers: Record<string, string> = {};
    if (this.tab_id) headers['X-Nuv-Tab'] = this.tab_id;
    if (this.access_code) headers['Authorization'] = `Bearer ${this.access_code}`;
    if (content_type) headers['Content-Type'] = content_type;
    return headers;
  }

  async open_session(code: string): Promise<{ accessCodeRequired: boolean } | null> {
    const headers: Record<string, string> = {};
    if (code) headers['Authorization'] = `Bearer ${code}`;
    let response: Response;
    try {
      response = await this.#env.fetch('/web/session', { method: 'GET', cache: 'no-store', headers });
    } catch {
      throw new Error(TEXT_UNREACHABLE);
    }
    if (response.status === 401 && !code) return null;
    if (response.status === 401) {
      this.forget_code(code);
      throw new Error(TEXT_WRONG_CODE);
    }
    if (!response.ok) throw new Error(TEXT_UNREACHABLE);
    let reply: unknown = null;
    try {
      reply = await response.json();
    } catch {
      reply = null;
    }
    const required =
      reply === null || typeof reply !== 'object' || (reply as { access_code_required?: unknown }).access_code_required !== false;
    this.access_code = required ? code : '';
    this.tab_id = this.#env.uuid();
    this.generation += 1;
    if (this.access_code) storage_set(this.#env.local, CODE_KEY, this.access_code);
    else storage_remove(this.#env.local, CODE_KEY);
    storage_remove(this.#env.session, CODE_KEY);
    return { accessCodeRequired: required };
  }

  end_session(): void {
    if (this.access_code) this.forget_code(this.access_code);
    this.#stream?.abort.abort();
    this.#stream = null;
    this.#session_retry?.abort();
    this.#session_retry = null;
    this.access_code = '';
    this.tab_id = '';
    this.generation += 1;
  }

  #raise(name: string, detail: unknown): void {
    this.notifications.dispatchEvent(new CustomEvent(name, { detail }));
  }

  #subscribe(name: string, handler: (detail: unknown) => void): Unsubscribe {
    const listener = (event: Event) => handler((event as CustomEvent).detail);
    this.notifications.addEventListener(name, listener);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      this.notifications.removeEventListener(name, listener);
    };
  }

  on_signed_out(handler: () => void): Unsubscribe {
    return this.#subscribe('signed-out', () => handler());
  }

  on_access_code_required(handler: (required: boolean) => void): Unsubscribe {
    return this.#subscribe('access-code-required', (detail) => handler(detail === true));
  }

  // The service answers the session again after it could not be reached.
  on_reconnected(handler: () => void): Unsubscribe {
    return this.#subscribe('reconnected', () => handler());
  }

  get reachable(): boolean {
    return this.#session_retry === null;
  }

  // A request of the session. A request that reaches no server (the service stopped) fails with
  // TEXT_UNREACHABLE instead of the browser's own text, and the session is asked for again in the background
  // until the service answers; one cancelled by its caller fails as it did.
  async #fetch(input: string, init: RequestInit): Promise<Response> {
    try {
      return await this.#env.fetch(input, init);
    } catch (error) {
      if (init.signal?.aborted) throw error;
      if (this.tab_id) this.#retry_session();
      throw new Error(TEXT_UNREACHABLE);
    }
  }

  #retry_session(): void {
    if (this.#session_retry !== null) return;
    const retry = new AbortController();
    this.#session_retry = retry;
    const generation = this.generation;
    const done = () => {
      if (this.#session_retry === retry) this.#session_retry = null;
    };
    void (async () => {
      for (let attempt = 0; ; attempt += 1) {
        await this.#env.sleep(SESSION_RETRY_MS[Math.min(attempt, SESSION_RETRY_MS.length - 1)] as number, retry.signal);
        // A newer session (or its end) takes over.
        if (retry.signal.aborted || this.generation !== generation) return done();
        let response: Response;
        try {
          response = await this.#env.fetch('/web/session', { method: 'GET', cache: 'no-store', headers: this.#headers(), signal: retry.signal });
        } catch {
          continue;
        }
        if (retry.signal.aborted || this.generation !== generation) return done();
        if (response.status === 401) {
          done();
          this.end_session();
          this.#raise('signed-out', null);
          return;
        }
        if (!response.ok) continue;
        done();
        this.#raise('reconnected', null);
        return;
      }
    })();
  }

  // --- requests --------------------------------------------------------------------------------------------

  async #settled(): Promise<void> {
    while (this.#pending) {
      try {
        await this.#pending;
      } catch {
        // The change's own caller sees its failure.
      }
    }
  }

  async read_reply(response: Response, generation: number, wait = true): Promise<unknown> {
    const text = await response.text().catch(() => '');
    let value: unknown = null;
    let parsed = true;
    try {
      value = text.trim() === '' ? null : JSON.parse(text);
    } catch {
      parsed = false;
    }
    const message = parsed ? error_message(value) : null;
    // A 404 that carries an error reply is an operation the server does not know: an ordinary failure.
    // Only 401, or a 404 without one, means the session is gone.
    if (response.status === 401 || (response.status === 404 && message === null)) {
      if (wait) await this.#settled();
      if (this.generation === generation) {
        this.end_session();
        this.#raise('signed-out', null);
      }
      throw new Error(TEXT_RECONNECT);
    }
    if (!response.ok) throw new Error(message ?? `HTTP ${response.status}`);
    if (!parsed) throw new Error(`HTTP ${response.status}`);
    return value;
  }

  async send_operation(command: string, args?: Record<string, unknown>): Promise<unknown> {
    await this.#settled();
    const generation = this.generation;
    const response = await this.#fetch('/web/operation', {
      method: 'POST',
      headers: this.#headers('application/json'),
      body: operation_request(command, args),
    });
    return this.read_reply(response, generation);
  }

  async #post_bytes(url: string, body: BodyInit, signal?: AbortSignal): Promise<unknown> {
    await this.#settled();
    const generation = this.generation;
    const init: RequestInit = { method: 'POST', headers: this.#headers('application/octet-stream'), body };
    if (signal) init.signal = signal;
    const response = await this.#fetch(url, init);
    return this.read_reply(response, generation);
  }

  upload_file(folder: string, path: string, bytes: BodyInit, signal?: AbortSignal): Promise<unknown> {
    const query = new URLSearchParams({ folder, path });
    return this.#post_bytes(`/web/upload?${query.toString()}`, bytes, signal);
  }

  upload_chat_image(file: File): Promise<unknown> {
    const query = new URLSearchParams({ name: file.name || 'photo' });
    return this.#post_bytes(`/web/chat-image?${query.toString()}`, file);
  }

  // Sets or drops the access code, or rotates it. The event stream is stopped first and started again only
  // once the new code is in place; requests made meanwhile wait and then carry the new code.
  async change_access(action: AccessAction): Promise<unknown> {
    const aborted = this.#stream;
    aborted?.abort.abort();
    const generation = this.generation;
    const change = (async () => {
      const response = await this.#fetch('/web/operation', {
        method: 'POST',
        headers: this.#headers('application/json'),
        body: JSON.stringify({ operation: 'api', args: { action } }),
      });
      const reply = await this.read_reply(response, generation, false);
      if (this.generation === generation) {
        const code = reply !== null && typeof reply === 'object' ? (reply as { code?: unknown }).code : null;
        if (typeof code === 'string' && code !== '') {
          storage_set(this.#env.local, CODE_KEY, code);
          this.access_code = code;
        } else {
          if (this.access_code) this.forget_code(this.access_code);
          this.access_code = '';
        }
        this.generation += 1;
        this.#raise('access-code-required', this.access_code !== '');
      }
      return reply;
    })();
    this.#pending = change;
    try {
      return await change;
    } finally {
      if (this.#pending === change) this.#pending = null;
      if (aborted !== null && this.#stream === aborted) this.#start_stream();
    }
  }

  // --- events ----------------------------------------------------------------------------------------------

  listen(name: string, handler: EventHandler): Unsubscribe {
    const unsubscribe = this.#subscribe(name, (payload) => {
      const record: AppEvent = { event: name, id: 0, payload };
      handler(record);
    });
    if (this.#stream === null) this.#start_stream();
    return unsubscribe;
  }

  get stream_running(): boolean {
    return this.#stream !== null;
  }

  #start_stream(): void {
    const stream: Stream = { abort: new AbortController() };
    this.#stream = stream;
    void this.#run_stream(stream);
  }

  async #run_stream(stream: Stream): Promise<void> {
    const signal = stream.abort.signal;
    while (!signal.aborted) {
      let failed = false;
      try {
        const response = await this.#env.fetch('/web/events', { method: 'GET', headers: this.#headers(), signal });
        if (response.status === 401 || response.status === 404) {
          if (this.#stream === stream) {
            this.end_session();
            this.#raise('signed-out', null);
          }
          return;
        }
        if (!response.ok || response.body === null) throw new Error(`HTTP ${response.status}`);
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        const blocks = new EventBlockReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          for (const event of blocks.push(decoder.decode(value, { stream: true }))) {
            if (signal.aborted) return;
            this.#raise(event.event, event.payload);
          }
        }
      } catch {
        failed = !signal.aborted;
      }
      if (signal.aborted) return;
      if (failed) this.#env.warn('NUV web event stream will reconnect');
      await this.#env.sleep(RETRY_DELAY_MS, signal);
    }
  }
}
