import { describe, expect, it, vi } from 'vitest';
import type { Message, Progress, Query, QueryOutput, ToolApproval } from '../records';
import { message, tool_call as call } from './fixtures';
import { apply_progress, conversation_title, first_code_units, live_message, query_of, type LiveState } from './live';
import { QueryRunner, type RunnerPorts } from './runner.svelte';


function progress(over: Partial<Progress> = {}): Progress {
  return { replace: false, id: 'a', stage: 's', delta: null, reasoning_delta: null, reasoning_block: null, count: 0, tool: null, ...over };
}


function submission(over: Record<string, unknown> = {}) {
  return {
    id: 'a',
    help: false,
    question: '',
    photos: [{ id: 'p1', name: 'x.png', width: 1, height: 1, path: '/x.png' }],
    scope: [],
    references: [],
    model: 'm',
    conversation_id: null,
    replace_from: null,
    now: 1,
    ...over,
  };
}

describe('submission', () => {
  it('sends a photos-only question as the photo question with an empty retrieval question', () => {
    const s = submission();
    expect(query_of(s).question).toBe('请看这张照片');
    expect(query_of(s).images).toEqual(['p1']);
    expect(live_message(s).retrieval_question).toBe('');
    expect(live_message(s).question).toBe('请看这张照片');
  });
  it('asks the help assistant in help mode', () => {
    expect(query_of(submission({ help: true, question: 'x' })).kind).toBe('ask_help');
    expect(live_message(submission({ help: true })).help).toBe(true);
  });
  it.each([
    ['short', 'abc', 'abc'],
    ['thirty characters of forty', 'a'.repeat(40), 'a'.repeat(30)],
    ['an emoji across the cut stays whole', 'a'.repeat(29) + '😀b', 'a'.repeat(29) + '😀'],
  ])('the title keeps the first 30 characters: %s', (_name, question, title) => {
    expect(conversation_title(question)).toBe(title);
  });
  it('cuts UTF-16 units at a code-point boundary', () => {
    expect(first_code_units('ab😀', 3)).toBe('ab');
    expect(first_code_units('ab😀', 4)).toBe('ab😀');
  });
});

describe('progress', () => {
  const state = (m: Message = message()): LiveState => ({ message: m, stage: '', running_tool: '' });

  it('lowers reasoning offsets to a replacing delta', () => {
    const s = state(message({ answer: 'long answer', reasoning_blocks: [{ answer_offset: 2, tool_count: 0, content: 'a' }, { answer_offset: 9, tool_count: 0, content: 'b' }] }));
    apply_progress(s, progress({ replace: true, delta: 'short' }));
    expect(s.message.answer).toBe('short');
    expect(s.message.reasoning_blocks?.map((b) => b.answer_offset)).toEqual([2, 5]);
  });
  it.each([
    ['same offset and tool count join', { answer_offset: 0, tool_count: 0, content: 'b' }, [{ answer_offset: 0, tool_count: 0, content: 'ab' }]],
    ['another tool count stands apart', { answer_offset: 0, tool_count: 1, content: 'b' }, [
      { answer_offset: 0, tool_count: 0, content: 'a' },
      { answer_offset: 0, tool_count: 1, content: 'b' },
    ]],
  ])('reasoning blocks: %s', (_name, block, blocks) => {
    const s = state();
    apply_progress(s, progress({ reasoning_block: { answer_offset: 0, tool_count: 0, content: 'a' } }));
    apply_progress(s, progress({ reasoning_block: block }));
    expect(s.message.reasoning_blocks).toEqual(blocks);
  });
  it('keeps a tool call reported twice once, in the place of its last report', () => {
    const s = state();
    apply_progress(s, progress({ tool: { call: call('1'), finished: false } }));
    expect(s.running_tool).toBe('1');
    apply_progress(s, progress({ tool: { call: call('2'), finished: true } }));
    apply_progress(s, progress({ tool: { call: call('1', { source_count: 3 }), finished: true } }));
    expect(s.message.tool_calls.map((c) => [c.id, c.source_count])).toEqual([['2', 0], ['1', 3]]);
    expect(s.running_tool).toBe('');
  });
  it('appends deltas, reasoning and evidence', () => {
    const s = state();
    apply_progress(s, progress({ delta: 'a', reasoning_delta: 'r' }));
    apply_progress(s, progress({ delta: 'b', evidence: [{ id: 1 } as never] }));
    expect(s.message.answer).toBe('ab');
    expect(s.message.reasoning).toBe('r');
    expect(s.message.evidence).toHaveLength(1);
  });
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function runner() {
  const reply = deferred<QueryOutput>();
  const cancel = deferred<unknown>();
  const ports = {
    run_query: vi.fn((_: { query: Query }) => reply.promise),
    cancel_query: vi.fn((_: { id: string }) => cancel.promise),
    resolve_tool_approval: vi.fn((_: { id: string; allow: boolean }) => Promise.resolve(null)),
    notice: vi.fn(),
    failure_text: (e: unknown) => String(e),
    schedule: (flush: () => void) => queueMicrotask(flush),
  } satisfies RunnerPorts;
  return { r: new QueryRunner(ports), ports, reply, cancel };
}

const query = (id: string): Query => ({ id, kind: 'ask', question: 'q', scope: [], references: [], model: 'm' });
const approval = (id: string, query_id: string): ToolApproval => ({ id, query_id, server_name: 's', tool_name: 't', arguments: {} });

describe('runner', () => {
  it('applies only the running question\'s events and publishes them in one frame', async () => {
    const { r, reply } = runner();
    const done = r.run(query('a'), message());
    expect(r.progress(progress({ id: 'other', delta: 'x' }))).toBe(false);
    for (let i = 0; i < 100; i += 1) r.progress(progress({ delta: 'y' }));
    expect(r.live?.answer).toBe('');
    await Promise.resolve();
    expect(r.live?.answer).toBe('y'.repeat(100));
    reply.resolve({ conversation: null } as QueryOutput);
    expect((await done).kind).toBe('reply');
    expect(r.running).toBe(false);
  });
  it('keeps the live message with the error of a failed question', async () => {
    const { r, reply } = runner();
    const done = r.run(query('a'), message());
    reply.reject('坏了');
    expect(await done).toEqual({ kind: 'failed', error: '坏了' });
    expect(r.live?.status).toBe('failed');
    expect(r.live?.error).toBe('坏了');
  });
  it('opens no dialog for another question or the one being stopped', () => {
    const { r } = runner();
    void r.run(query('a'), message());
    expect(r.tool_approval(approval('1', 'b'))).toBe(false);
    void r.stop();
    expect(r.tool_approval(approval('1', 'a'))).toBe(false);
    expect(r.approval).toBeNull();
  });
  it('denies a pending approval that a later one replaces', () => {
    const { r, ports } = runner();
    void r.run(query('a'), message());
    r.tool_approval(approval('1', 'a'));
    r.tool_approval(approval('2', 'a'));
    expect(ports.resolve_tool_approval).toHaveBeenCalledWith({ id: '1', allow: false });
    expect(r.approval?.id).toBe('2');
    r.answer_approval(true);
    expect(ports.resolve_tool_approval).toHaveBeenLastCalledWith({ id: '2', allow: true });
    expect(r.approval).toBeNull();
  });
  it('stops: the live message becomes stopped, progress is ignored while stopping, the late reply is stale', async () => {
    const { r, reply, cancel } = runner();
    const done = r.run(query('a'), message());
    const stopping = r.stop();
    expect(r.busy).toBe(true);
    expect(r.progress(progress({ delta: 'x' }))).toBe(false);
    cancel.resolve(null);
    expect(await stopping).toBe(true);
    expect(r.live?.status).toBe('stopped');
    expect(r.busy).toBe(false);
    reply.resolve({ conversation: null } as QueryOutput);
    expect((await done).kind).toBe('stale');
  });
  it('refuses a second question while one runs', async () => {
    const { r, ports } = runner();
    void r.run(query('a'), message());
    expect((await r.run(query('b'), message())).kind).toBe('stale');
    expect(ports.run_query).toHaveBeenCalledTimes(1);
  });
});
