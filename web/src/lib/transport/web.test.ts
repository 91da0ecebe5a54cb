import { describe, expect, it } from 'vitest';
import { EventBlockReader } from './event_stream';
import { operation_request, snake_case_keys } from './keys';
import { shared_listener } from './shared_listener';
import { uuid_from_bytes } from './uuid';
import { CODE_KEY, WebTransport, type WebEnvironment } from './web';

class MemoryStorage implements Storage {
  #items = new Map<string, string>();
  get length() {
    return this.#items.size;
  }
  clear() {
    this.#items.clear();
  }
  getItem(key: string) {
    return this.#items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.#items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.#items.delete(key);
  }
  setItem(key: string, value: string) {
    this.#items.set(key, value);
  }
}

interface Sent {
  url: string;
  init: RequestInit | undefined;
}

type Answer = (url: string, init?: RequestInit) => Response | Promise<Response>;

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
}

function setup(answer: Answer) {
  const sent: Sent[] = [];
  const sleeps: number[] = [];
  const warnings: string[] = [];
  const local = new MemoryStorage();
  const session = new MemoryStorage();
  let tab = 0;
  const env: WebEnvironment = {
    fetch: async (url, init) => {
      sent.push({ url, init });
      return answer(url, init);
    },
    local,
    session,
    uuid: () => `tab-${++tab}`,
    sleep: (ms, signal) =>
      new Promise((resolve) => {
        sleeps.push(ms);
        if (signal.aborted) resolve();
        else setTimeout(resolve, 0);
      }),
    warn: (message) => warnings.push(message),
  };
  return { web: new WebTransport(env), sent, sleeps, warnings, local, session };
}

const header = (s: Sent, name: string) => (s.init?.headers as Record<string, string> | undefined)?.[name];

function stream_of(chunks: string[]): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(encoder.encode(chunk));
      controller.close();
    },
  });
  return new Response(body, { status: 200 });
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 5));

describe('operation requests', () => {
  it('converts top-level keys only and renames five operations', () => {
    expect(snake_case_keys({ conversationId: 1, query: { replaceFrom: 2 } })).toEqual({
      conversation_id: 1,
      query: { replaceFrom: 2 },
    });
    expect(snake_case_keys({ folderTimes: [], path: 'a' })).toEqual({ folder_times: [], path: 'a' });
    expect(JSON.parse(operation_request('get_settings'))).toEqual({ operation: 'get_settings' });
    expect(JSON.parse(operation_request('get_settings', {}))).toEqual({ operation: 'get_settings', args: {} });
    const renames: Record<string, string> = {
      list_removed_directories: 'removed_directories',
      get_docling_status: 'docling_status',
      get_service_info: 'info',
      save_cli_settings: 'set_access',
      manage_api: 'api',
    };
    for (const [from, to] of Object.entries(renames)) {
      expect(JSON.parse(operation_request(from)).operation).toBe(to);
    }
  });

  it('writes version-4 UUIDs from random bytes', () => {
    expect(uuid_from_bytes(new Uint8Array(16).fill(0xff))).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(uuid_from_bytes(new Uint8Array(16))).toBe('00000000-0000-4000-8000-000000000000');
  });
});

describe('event stream blocks', () => {
  it('delivers a data block once its blank line arrives and skips other blocks', () => {
    const reader = new EventBlockReader();
    expect(reader.push(': keep-alive\n\nevent: x\n\ndata: {"event":"data-')).toEqual([]);
    expect(reader.push('changed","payload":null}\n')).toEqual([]);
    expect(reader.push('\ndata: {"event":"app-error","payload":"断开"}\n\n')).toEqual([
      { event: 'data-changed', payload: null },
      { event: 'app-error', payload: '断开' },
    ]);
    expect(() => reader.push('data: {not json}\n\n')).toThrow();
  });
});

describe('browser session', () => {
  it('opens with a code, stores it, and sends it with the tab id', async () => {
    const { web, sent, local, session } = setup((url) =>
      url === '/web/session' ? json(200, { access_code_required: true }) : json(200, { ok: 1 }),
    );
    session.setItem(CODE_KEY, 'old');
    expect(web.stored_access_code()).toBe('old');
    expect(await web.open_session('abc')).toEqual({ accessCodeRequired: true });
    expect(local.getItem(CODE_KEY)).toBe('abc');
    expect(session.getItem(CODE_KEY)).toBeNull();
    expect(sent[0]?.init?.cache).toBe('no-store');
    expect(header(sent[0] as Sent, 'Authorization')).toBe('Bearer abc');
    expect(await web.send_operation('list_files', { rootPath: '/r' })).toEqual({ ok: 1 });
    const post = sent[1] as Sent;
    expect(header(post, 'X-Nuv-Tab')).toBe('tab-1');
    expect(header(post, 'Authorization')).toBe('Bearer abc');
    expect(JSON.parse(String(post.init?.body))).toEqual({ operation: 'list_files', args: { root_path: '/r' } });
  });

  it('asks for a code, refuses a wrong one, and opens without a code when none is required', async () => {
    let required = true;
    const { web, local } = setup((_url, init) => {
      const auth = (init?.headers as Record<string, string>)['Authorization'];
      if (!required) return json(200, { access_code_required: false });
      return auth === 'Bearer right' ? json(200, {}) : new Response('', { status: 401 });
    });
    expect(await web.open_session('')).toBeNull();
    local.setItem(CODE_KEY, 'wrong');
    await expect(web.open_session('wrong')).rejects.toThrow('访问码不正确');
    expect(local.getItem(CODE_KEY)).toBeNull();
    expect(await web.open_session('right')).toEqual({ accessCodeRequired: true });
    required = false;
    expect(await web.open_session('right')).toEqual({ accessCodeRequired: false });
    expect(web.access_code).toBe('');
    expect(local.getItem(CODE_KEY)).toBeNull();
  });

  it('reports an unreachable service without forgetting the code', async () => {
    const { web, local } = setup(() => {
      throw new TypeError('network');
    });
    local.setItem(CODE_KEY, 'kept');
    await expect(web.open_session('kept')).rejects.toThrow('无法连接网页服务');
    expect(local.getItem(CODE_KEY)).toBe('kept');
  });

  it('a request after the service stopped reads as unreachable, and the session is asked for until it answers', async () => {
    let up = true;
    let session_answer = 200;
    const { web, sent, sleeps } = setup((url) => {
      if (!up) throw new TypeError('Failed to fetch');
      if (url === '/web/session') return session_answer === 200 ? json(200, { access_code_required: true }) : new Response('', { status: session_answer });
      return json(200, []);
    });
    await web.open_session('code');
    let reconnected = 0;
    web.on_reconnected(() => (reconnected += 1));
    up = false;
    await expect(web.send_operation('list_roots')).rejects.toThrow('无法连接网页服务');
    await expect(web.send_operation('list_files')).rejects.toThrow('无法连接网页服务');
    expect(web.reachable).toBe(false);
    await tick();
    await tick();
    const asked = sent.filter((s) => s.url === '/web/session').length;
    expect(asked).toBeGreaterThan(1);  // retried while down, one retry loop for both failures
    expect(sleeps.slice(0, 3)).toEqual([1500, 3000, 5000]);
    up = true;
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(reconnected).toBe(1);
    expect(web.reachable).toBe(true);
    const retry = sent.filter((s) => s.url === '/web/session').at(-1) as Sent;
    expect(header(retry, 'Authorization')).toBe('Bearer code');
    expect(header(retry, 'X-Nuv-Tab')).toBe('tab-1');
    expect(await web.send_operation('list_roots')).toEqual([]);
  });

  it('a service back with another access code sends the page to the login', async () => {
    let up = true;
    const { web } = setup((url) => {
      if (!up) throw new TypeError('Failed to fetch');
      if (url === '/web/session') return new Response('', { status: 401 });
      return json(200, []);
    });
    web.access_code = 'old';
    web.tab_id = 'tab-9';
    let signed_out = 0;
    web.on_signed_out(() => (signed_out += 1));
    up = false;
    await expect(web.send_operation('list_roots')).rejects.toThrow('无法连接网页服务');
    up = true;
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(signed_out).toBe(1);
    expect(web.tab_id).toBe('');
  });

  it('a cancelled upload fails as cancelled, not as unreachable', async () => {
    const { web } = setup((_url, init) => {
      if (init?.signal?.aborted) throw new DOMException('aborted', 'AbortError');
      return json(200, null);
    });
    web.tab_id = 'tab-1';
    const abort = new AbortController();
    abort.abort();
    await expect(web.upload_file('/f', 'a.md', 'x', abort.signal)).rejects.toThrow('aborted');
    expect(web.reachable).toBe(true);
  });

  it('ends a session once for two refused requests, and not for a refusal of an older session', async () => {
    let release: (r: Response) => void = () => undefined;
    const { web } = setup((url) => {
      if (url === '/web/session') return json(200, {});
      if (url === '/web/operation') return new Promise<Response>((resolve) => (release = resolve));
      return json(200, null);
    });
    let signed_out = 0;
    web.on_signed_out(() => (signed_out += 1));
    await web.open_session('c1');
    const first = web.send_operation('a');
    await tick();
    const release_first = release;
    const second = web.send_operation('b');
    await tick();
    const release_second = release;
    release_first(new Response('', { status: 401 }));
    release_second(new Response('', { status: 401 }));
    await expect(first).rejects.toThrow('请重新连接网页服务');
    await expect(second).rejects.toThrow('请重新连接网页服务');
    expect(signed_out).toBe(1);

    // A late 401 from before a fresh login fails its own call only.
    const late = web.send_operation('c');
    await tick();
    const release_late = release;
    await web.open_session('c2');
    release_late(new Response('', { status: 401 }));
    await expect(late).rejects.toThrow('请重新连接网页服务');
    expect(signed_out).toBe(1);
    expect(web.access_code).toBe('c2');
  });

  it('shows an error reply of an unknown operation as an ordinary failure', async () => {
    const { web } = setup((url) =>
      url === '/web/session' ? json(200, {}) : json(404, { error: { message: '未知操作：x' } }),
    );
    let signed_out = 0;
    web.on_signed_out(() => (signed_out += 1));
    await web.open_session('c');
    await expect(web.send_operation('x')).rejects.toThrow('未知操作：x');
    expect(signed_out).toBe(0);
    expect(web.access_code).toBe('c');
  });

  it('rotates the code: later requests wait for it and the stream reconnects with it', async () => {
    let release: (r: Response) => void = () => undefined;
    const events: string[] = [];
    const { web, sent, local } = setup((url, init) => {
      if (url === '/web/session') return json(200, {});
      if (url === '/web/events') {
        return new Promise<Response>((_resolve, reject) =>
          init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
        );
      }
      const body = JSON.parse(String(init?.body));
      if (body.operation === 'api') return new Promise<Response>((resolve) => (release = resolve));
      return json(200, body.operation);
    });
    const required: boolean[] = [];
    web.on_access_code_required((value) => required.push(value));
    await web.open_session('one');
    web.listen('data-changed', (e) => events.push(e.event));
    const change = web.change_access({ action: 'web_rotate_code' });
    const during = web.send_operation('get_settings');
    await tick();
    expect(sent.filter((s) => s.url === '/web/operation').length).toBe(1);
    release(json(200, { code: 'two' }));
    await change;
    expect(await during).toBe('get_settings');
    const ops = sent.filter((s) => s.url === '/web/operation');
    expect(JSON.parse(String(ops[0]?.init?.body))).toEqual({
      operation: 'api',
      args: { action: { action: 'web_rotate_code' } },
    });
    expect(header(ops[1] as Sent, 'Authorization')).toBe('Bearer two');
    const streams = sent.filter((s) => s.url === '/web/events');
    expect(streams.length).toBe(2);
    expect(header(streams[1] as Sent, 'Authorization')).toBe('Bearer two');
    expect(local.getItem(CODE_KEY)).toBe('two');
    expect(required).toEqual([true]);
    web.end_session();
  });

  it('retries a stream answered 500 and ends the session on 404', async () => {
    let calls = 0;
    const { web, sleeps, warnings } = setup((url) => {
      if (url === '/web/session') return json(200, {});
      calls += 1;
      if (calls === 1) return new Response('', { status: 500 });
      if (calls === 2) return stream_of(['data: {"event":"history-changed","payload":1}\n', '\n']);
      return new Response('', { status: 404 });
    });
    const seen: unknown[] = [];
    let signed_out = 0;
    web.on_signed_out(() => (signed_out += 1));
    await web.open_session('c');
    web.listen('history-changed', (e) => seen.push(e));
    for (let i = 0; i < 20 && signed_out === 0; i += 1) await tick();
    expect(seen).toEqual([{ event: 'history-changed', id: 0, payload: 1 }]);
    expect(signed_out).toBe(1);
    expect(calls).toBe(3);
    expect(sleeps).toEqual([1500, 1500]);
    expect(warnings).toEqual(['NUV web event stream will reconnect']);
    expect(web.stream_running).toBe(false);
  });
});

describe('shared data-changed subscription', () => {
  it('shares one subscription, runs callbacks in joining order and retries after a failure', async () => {
    let subscribed = 0;
    let released = 0;
    let fail = true;
    let emit: () => void = () => undefined;
    const listen = shared_listener(async (_name, handler) => {
      if (fail) {
        fail = false;
        throw new Error('no');
      }
      subscribed += 1;
      emit = () => handler({ event: 'data-changed', id: 1, payload: null });
      return () => (released += 1);
    }, 'data-changed');
    const order: string[] = [];
    await expect(listen(() => order.push('x'))).rejects.toThrow('no');
    const a = await listen(() => order.push('a'));
    const b = await listen(() => order.push('b'));
    emit();
    expect(order).toEqual(['a', 'b']);
    expect(subscribed).toBe(1);
    a();
    a();
    b();
    await tick();
    expect(released).toBe(1);
  });
});
