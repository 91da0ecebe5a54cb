import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Conversation, Message, Query } from '../../lib/records';
import { candidate, message as fixture } from '../../lib/query/fixtures';

const calls = vi.hoisted(() => ({
  run_query: vi.fn(),
  cancel_query: vi.fn(),
  resolve_tool_approval: vi.fn(),
  replace_messages: vi.fn(),
}));
vi.mock('../../lib/commands', () => calls);

const { AskSession } = await import('./session.svelte');

function message(question: string, over: Partial<Message> = {}): Message {
  return fixture({ question, answer: `answer ${question}`, scope: ['/s'], status: 'complete', retrieval_question: question, ...over });
}

const five: Conversation = {
  id: 'c',
  title: 't',
  messages: ['1', '2', '3', '4', '5'].map((q) => message(q)),
  updated: 0,
  deleted: false,
};

function session() {
  const notices: { text: string; action?: () => void }[] = [];
  const s = new AskSession();
  s.attach({
    model: () => 'm',
    conversation_changed: () => undefined,
    notice: (text, action) => notices.push(action ? { text, action } : { text }),
  });
  return { s, notices };
}

beforeEach(() => {
  for (const fn of Object.values(calls)) fn.mockReset();
});

describe('regenerating', () => {
  it('turn 2 of 5 replaces turns 2 to 5, and the undo restores all five', async () => {
    const { s, notices } = session();
    s.conversation = five;
    const replaced: Conversation = { ...five, messages: [five.messages[0] as Message, message('2 again')] };
    calls.run_query.mockImplementation(({ query }: { query: Query }) => {
      expect(query.replace_from).toBe(1);
      expect(query.conversation_id).toBe('c');
      expect(query.scope).toEqual(['/s']);
      expect(s.turns.map((m) => m.question)).toEqual(['1', '2 again']);
      return Promise.resolve({ conversation: replaced });
    });
    await s.regenerate(1, '2 again');
    expect(s.conversation).toBe(replaced);
    expect(notices.map((n) => n.text)).toEqual(['已重新生成回答']);
    calls.replace_messages.mockResolvedValue(five);
    notices[0]?.action?.();
    await vi.waitFor(() => expect(notices.map((n) => n.text)).toContain('已恢复原问答'));
    expect(calls.replace_messages).toHaveBeenCalledWith({ id: 'c', messages: five.messages });
    expect(s.conversation).toBe(five);
  });

  it('a failed regeneration offers the undo too', async () => {
    const { s, notices } = session();
    s.conversation = five;
    calls.run_query.mockRejectedValue('坏了');
    await s.regenerate(4, '5');
    expect(notices[0]?.text).toBe('重新生成未完成');
    expect(s.error).toBe('坏了');
    expect(s.turns[4]?.status).toBe('failed');
  });
});

describe('submitting', () => {
  it('a first question makes a conversation titled by it and empties the box', async () => {
    const { s } = session();
    s.box = '  hello there  ';
    let sent: Query | null = null;
    calls.run_query.mockImplementation(({ query }: { query: Query }) => {
      sent = query;
      expect(s.box).toBe('');
      expect(s.conversation?.title).toBe('hello there');
      return Promise.resolve({ conversation: { ...five, id: query.id } });
    });
    await s.submit();
    expect(sent!.question).toBe('hello there');
    expect(sent!.conversation_id).toBeNull();
    expect(s.runner.live).toBeNull();
  });
  it('nothing is sent for an empty box without photos, or while photos upload', async () => {
    const { s } = session();
    expect(await s.submit()).toBeNull();
    s.box = 'x';
    s.uploading = 1;
    expect(await s.submit()).toBeNull();
    expect(calls.run_query).not.toHaveBeenCalled();
  });
  it('deleting a turn offers its undo', async () => {
    const { s, notices } = session();
    s.conversation = five;
    calls.replace_messages.mockResolvedValue({ ...five, messages: five.messages.slice(1) });
    await s.delete_turn(0);
    expect(calls.replace_messages).toHaveBeenCalledWith({ id: 'c', messages: five.messages.slice(1) });
    expect(notices[0]?.text).toBe('已删除此轮问答');
  });
});

describe('the conversation on screen', () => {
  it('follows a new list; a failed turn the service did not keep stays on screen', async () => {
    const { s } = session();
    s.conversation = { ...five, messages: five.messages.slice(0, 1) };
    s.box = 'again';
    calls.run_query.mockRejectedValue('坏了');
    await s.submit();
    expect(s.turns).toHaveLength(2);
    s.sync([{ ...five, messages: five.messages.slice(0, 1) }]);
    expect(s.turns.map((m) => m.status)).toEqual(['complete', 'failed']);
    s.sync([five]);
    expect(s.turns).toHaveLength(5);
  });
  it('a conversation gone from the list clears the view', () => {
    const { s } = session();
    s.conversation = five;
    s.sync([]);
    expect(s.conversation).toBeNull();
  });
});

describe('figures carried over', () => {
  it('a stored figure with the id of a loaded one and another path takes over the loaded image', async () => {
    const { carry_figures, figure_paths_carried } = await import('./session.svelte');
    const figure = (id: string, path: string) => ({ id, path, caption: '' });
    const live = fixture({ evidence: [candidate({ figures: [figure('f1', '/tmp/live.png')] })] });
    const stored = { ...five, messages: [fixture({ evidence: [candidate({ figures: [figure('f1', '/kept/f1.png'), figure('f2', '/kept/f2.png')] })] })] };
    carry_figures(stored, live);
    expect([...figure_paths_carried]).toEqual([['/kept/f1.png', '/tmp/live.png']]);
  });
});
