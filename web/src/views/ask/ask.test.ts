import { compact_tokens, context_fill, context_meter } from './context_meter';
import { describe, expect, it } from 'vitest';
import { translate } from '../../lib/i18n/translate';
import { candidate, tool_call as call } from '../../lib/query/fixtures';
import {
  labelled_extract,
  short_time,
  answer_pieces,
  citation_numbers,
  cited_figures,
  duration,
  group_title,
  meta_line,
  processing_time,
  short_duration,
  split_answer,
  stage_text,
  tool_label,
  tool_state,
  tool_state_text,
  type TurnState,
} from './answer';
import { ends_in_blank, mention_filter, mention_options, photo_room, photo_too_large, remove_mention, search_snippet, MAX_PHOTO_BYTES } from './compose';
import { checked_note_name, cited_summary, default_note_name, is_note_text, note_status_line, outer_scope, word_diff } from './notes';

// Translation stand-in: the key with its values filled in.
const t = (key: string, values?: Record<string, unknown>) =>
  key.replace(/\{(\w+)\}/g, (_, name: string) => String(values?.[name] ?? `{${name}}`));



describe('answer events', () => {
  it('splits the answer at tool calls and reasoning blocks, ordered by offset then order', () => {
    const message = {
      answer: 'abcdefghij',
      tool_calls: [call('x', { answer_offset: 3 }), call('y', { answer_offset: 3 })],
      reasoning_blocks: [{ answer_offset: 3, tool_count: 1, content: 'r' }, { answer_offset: 0, tool_count: 0, content: 'first' }],
    };
    const layout = split_answer(message);
    expect(layout.events.map((e) => [e.kind, e.offset, e.order, e.text])).toEqual([
      ['reasoning', 0, 0, ''],
      ['tool', 3, 0.5, 'abc'],
      ['reasoning', 3, 1, ''],
      ['tool', 3, 1.5, ''],
    ]);
    expect(layout.rest).toBe('defghij');
  });
  it('groups consecutive tool calls with no text between them', () => {
    const message = { answer: 'abc def', tool_calls: [call('1'), call('2'), call('3', { answer_offset: 3 })] };
    const pieces = answer_pieces(split_answer(message));
    expect(pieces.map((p) => (p.kind === 'tools' ? p.calls.map((c) => c.id).join('+') : p.kind === 'text' ? p.text : p.kind))).toEqual([
      '1+2',
      'abc',
      '3',
      ' def',
    ]);
  });
  it('a call without an offset stands at 0', () => {
    expect(split_answer({ answer: 'xy', tool_calls: [call('1')] }).events[0]?.offset).toBe(0);
  });
});

describe('citations', () => {
  const evidence = [candidate({ hash: 'h1' }), candidate({ hash: 'h2', path: '/b.md' }), candidate({ hash: 'h1' })];
  it('numbers citations by source in the order of first citation', () => {
    const numbers = citation_numbers('see [2] and [1] and [3]', evidence);
    expect([numbers.number_of(1), numbers.number_of(0), numbers.number_of(2)]).toEqual([1, 2, 2]);
    expect(numbers.sources.map((s) => s.number)).toEqual([1, 2]);
  });
  it.each([
    ['[0] stays plain', '[0]', []],
    ['a number above the count stays plain', '[4]', []],
    ['inside code it is no citation', '`[1]` and ```\n[2]\n```', []],
    ['in range', '[3]', [2]],
  ])('%s', (_name, answer, cited) => {
    expect(citation_numbers(answer, evidence).sources.map((s) => s.index)).toEqual(cited);
  });
  it('the source of a help document is its path and heading', () => {
    const help = [candidate({ path: 'nuv-help/a.md', heading: 'A', hash: 'x' }), candidate({ path: 'nuv-help/a.md', heading: 'B', hash: 'x' })];
    expect(citation_numbers('[1][2]', help).sources).toHaveLength(2);
  });
  it('files of the same content are sources of their own, each opening its file', () => {
    const copies = [candidate({ hash: 'same', path: '/a.md' }), candidate({ hash: 'same', path: '/b.md' }), candidate({ hash: 'same', path: '/a.md' })];
    const numbers = citation_numbers('[1][2][3]', copies);
    expect([numbers.number_of(0), numbers.number_of(1), numbers.number_of(2)]).toEqual([1, 2, 1]);
    expect(numbers.sources.map((s) => copies[s.index]?.path)).toEqual(['/a.md', '/b.md']);
  });
  it('an empty hash falls back to the path', () => {
    const same = [candidate({ path: '/p' }), candidate({ path: '/p' })];
    expect(citation_numbers('[1][2]', same).sources).toHaveLength(1);
  });
  it('the figures of cited candidates, each path once', () => {
    const figured = [
      candidate({ figures: [{ id: 'f1', path: '/f1.png', caption: '' }] }),
      candidate({ figures: [{ id: 'f1b', path: '/f1.png', caption: '' }, { id: 'f2', path: '/f2.png', caption: '' }] }),
      candidate({ figures: [{ id: 'f3', path: '/f3.png', caption: '' }] }),
    ];
    expect(cited_figures('[2] [1]', figured).map((f) => f.path)).toEqual(['/f1.png', '/f2.png']);
  });
});

describe('tool calls', () => {
  it.each([
    ['built-in search', call('1', { query: '预算' }), '检索「预算」'],
    ['built-in search without query', call('1'), '检索「相关内容」'],
    ['MCP read', call('1', { server_name: 'fs', tool_name: 'read', query: '{"path":"/a/b/c.txt"}' }), '阅读 c.txt'],
    ['MCP read without path', call('1', { server_name: 'fs', tool_name: 'read', query: 'not json' }), '阅读 文件'],
    ['MCP grep', call('1', { server_name: 'fs', tool_name: 'grep', query: '{"query":"x"}' }), '检索「x」'],
    ['MCP list', call('1', { server_name: 'fs', tool_name: 'list', query: '{"path":"/a/docs/"}' }), '浏览 docs'],
    ['MCP other', call('1', { server_name: 'web', tool_name: 'fetch' }), '调用 web · fetch'],
  ])('label: %s', (_name, c, label) => {
    expect(tool_label(c, t)).toBe(label);
  });

  const turn = (over: Partial<TurnState> = {}): TurnState => ({ stopped: false, failed: false, live: true, running: true, running_tool: '1', ...over });
  it.each([
    ['the running tool while the question runs', call('1'), turn(), 'running'],
    ['the running tool of a failed turn', call('1'), turn({ failed: true }), 'failed'],
    ['the running tool after the question ended', call('1'), turn({ running: false }), 'stopped'],
    ['an error on a stopped turn', call('2', { error: 'x' }), turn({ stopped: true }), 'stopped'],
    ['an error result on a stopped turn', call('2', { error: 'x', is_error: true }), turn({ stopped: true }), 'complete'],
    ['any other call', call('2'), turn(), 'complete'],
  ])('state: %s', (_name, c, state, expected) => {
    expect(tool_state(c, state)).toBe(expected);
  });

  it.each([
    ['skipped', call('1', { skipped: true }), 'complete', '已跳过'],
    ['denied', call('1', { denied: true }), 'complete', '已拒绝'],
    ['running shows the stage', call('1'), 'running', '正在查找相关文件'],
    ['stopped', call('1'), 'stopped', '已停止'],
    ['an error result', call('1', { is_error: true }), 'complete', '调用失败'],
    [
      'the NUV search found nothing',
      call('1', { server_name: 'NUV', tool_name: 'search', result: { structuredContent: { sources: [], omitted: 0 } } }),
      'complete',
      '未找到相关内容',
    ],
    ['done', call('1'), 'complete', '已完成'],
  ] as const)('state text: %s', (_name, c, state, text) => {
    expect(tool_state_text(c, state, '正在检索原文', t)).toBe(text);
  });

  it('a group title counts searches, distinct reads and other calls, then failures, skips and time', () => {
    const calls = [
      call('1', { elapsed_ms: 400 }),
      call('2', { server_name: 'fs', tool_name: 'read', query: '{"path":"/a"}', elapsed_ms: 700 }),
      call('3', { server_name: 'fs', tool_name: 'read', query: '{"path":"/a"}', is_error: true }),
      call('4', { server_name: 'fs', tool_name: 'list' }),
      call('5', { server_name: 'web', tool_name: 'fetch', skipped: true }),
    ];
    expect(group_title(calls, calls.map(() => 'complete' as const), t)).toBe('检索 1 次 · 阅读 1 份资料 · 1 次失败 · 1 次已跳过 · 1.1s');
    expect(group_title([call('9', { server_name: 'fs', tool_name: 'list' })], ['complete'], t)).toBe('查阅资料');
    expect(group_title(calls, ['complete', 'running', 'complete', 'complete', 'complete'], t)).toBe('阅读 a');
  });
  it('words the stages for display', () => {
    expect(stage_text('NUV2 正在分析', t)).toBe('正在准备搜索');
    expect(stage_text('Qip 正在判断相关原文', t)).toBe('正在按相关性排序');
    expect(stage_text('其他', t)).toBe('其他');
  });
});

describe('durations', () => {
  it.each([
    [999, '999 ms', '1.0s'],
    [12_345, '12.3s', '12.3s'],
    [59_960, '60.0s', '60.0s'],
    [125_000, '2m 5s', '2m 5s'],
  ])('%i ms', (ms, short, long) => {
    expect(short_duration(ms)).toBe(short);
    expect(duration(ms)).toBe(long);
  });
  it('processing times', () => {
    expect(processing_time(59_999, t)).toBe('59秒');
    expect(processing_time(61_000, t)).toBe('1分钟1秒');
  });
});

describe('question box', () => {
  it.each([
    ['at the start', '@rep', 'rep'],
    ['after a space', 'look at @', ''],
    ['after a letter (an address)', 'mail a@b', null],
    ['a second @ ends it', 'x @a@b', null],
    ['a new line ends it', 'x @a\nb', null],
  ])('"@" %s', (_name, before, filter) => {
    expect(mention_filter(before)).toBe(filter);
  });
  it('offers unreferenced files matching by name or path, at most 20', () => {
    const files = Array.from({ length: 30 }, (_, i) => ({ id: i, path: `/Docs/n${i}.md`, name: `n${i}.md` }));
    expect(mention_options(files, ['/Docs/n0.md'], 'docs')).toHaveLength(20);
    expect(mention_options(files, ['/Docs/n0.md'], 'N1.').map((f) => f.name)).toEqual(['n1.md']);
  });
  it.each([
    ['in the middle, one blank stays', 'ask @rep now', 8, 'ask now', 4],
    ['at the end', 'ask @rep', 8, 'ask ', 4],
    ['at the start', '@rep now', 4, 'now', 0],
    ['a line break after it stays', 'ask @rep\nnow', 8, 'ask \nnow', 4],
  ])('removes the "@" and its filter and puts the caret where the "@" stood: %s', (_name, text, caret, left, at) => {
    expect(remove_mention(text, caret)).toEqual({ text: left, caret: at });
  });
  it.each([
    ['', true],
    ['ask ', true],
    ['ask\n', true],
    ['ask', false],
  ])('a blank typed after %j would be a second one: %s', (before, blank) => {
    expect(ends_in_blank(before)).toBe(blank);
  });
  it.each([
    [0, 0, 4, 4, false],
    [3, 0, 2, 1, true],
    [2, 2, 1, 0, true],
  ])('photos: %i attached, %i uploading, %i offered', (attached, uploading, offered, take, dropped) => {
    expect(photo_room(attached, uploading, offered)).toEqual({ take, dropped });
  });
  it('a photo of exactly 20 MiB is accepted, one byte more is not', () => {
    expect(photo_too_large(MAX_PHOTO_BYTES)).toBe(false);
    expect(photo_too_large(MAX_PHOTO_BYTES + 1)).toBe(true);
  });
  it('a search snippet starts 32 characters before the first term', () => {
    const content = `${'x'.repeat(50)} hello   world ${'y'.repeat(200)}`;
    const snippet = search_snippet(content, ['hello']);
    expect(snippet.startsWith('…xxxxxxxxxxxxxxxxxx')).toBe(true);
    expect(snippet).toContain('hello world');
    expect(snippet.endsWith('…')).toBe(true);
  });
});

describe('notes', () => {
  it.each([
    ['separators become one space', 'what ? / is', 'what is.md'],
    ['only punctuation', '?? . ！ ', 'note.md'],
    ['cut to 60 before trailing punctuation goes', `${'a'.repeat(59)}?${'b'.repeat(20)}`, `${'a'.repeat(59)}.md`],
    ['an emoji at the cut is not split', `${'a'.repeat(59)}😀`, `${'a'.repeat(59)}.md`],
    ['control characters', 'a\u0001b', 'a b.md'],
  ])('default name: %s', (_name, question, name) => {
    expect(default_note_name(question)).toBe(name);
  });
  it.each([
    ['con.md', null],
    ['Con', null],
    ['lpt1.notes.txt', null],
    ['a:b', null],
    ['com0', 'com0.md'],
    ['plain', 'plain.md'],
    ['Upper.MD', 'Upper.MD'],
    [' spaced.md ', 'spaced.md'],
  ])('file-name rule: %s', (input, result) => {
    expect(checked_note_name(input)).toBe(result);
  });
  it('counts cited evidence once, outside inline code', () => {
    const evidence = [candidate({ path: '/a' }), candidate({ path: '/b' }), candidate({ path: '/a' })];
    expect(cited_summary('x [1, 2] y [2] z [9] `[3]`', evidence)).toEqual({ items: 2, files: 2 });
    expect(cited_summary('[1，3]', evidence)).toEqual({ items: 2, files: 1 });
  });
  it.each([
    ['---\nnuv_note: 1', true],
    ['\uFEFF---\r\nnuv_note: 1', true],
    ['---\ntitle: x\nnuv_note: 1', false],
  ])('recognises a note: %j', (text, note) => {
    expect(is_note_text(text)).toBe(note);
  });
  const summary = { path: '/n.md', title: 'n', question: 'q', model: '', scope: [], state: 'intact' as const, source_count: 0, attention: 0 };
  const source = (state: 'moved' | 'changed') => ({
    source: { id: 1, path: '/a', hash: '', start_byte: 0, end_byte: 1, start_line: 1, end_line: 1, text: 'x' },
    state,
  });
  it('the status line', () => {
    expect(note_status_line({ summary, sources: [source('moved'), source('moved')] }).key).toBe('引用位置已自动更新，内容未变。');
    expect(note_status_line({ summary: { ...summary, parse_error: 'bad' }, sources: [source('changed')] }).key).toBe('笔记格式无法解析：{value0}');
    expect(note_status_line({ summary, sources: [source('changed'), source('moved')] })).toEqual({ key: '{value0} 条引用需要关注', values: { value0: 1 } });
    expect(note_status_line({ summary, sources: [] }).key).toBe('此笔记没有引用，不需要核对。');
  });
  it('compares words', () => {
    expect(word_diff('the old cat', 'the new cat')).toEqual([
      { kind: 'same', text: 'the ' },
      { kind: 'removed', text: 'old' },
      { kind: 'added', text: 'new' },
      { kind: 'same', text: ' cat' },
    ]);
  });
  it('texts of 3000 tokens each are one removed and one added part', () => {
    const old_text = 'a '.repeat(1500);
    const new_text = 'b '.repeat(1500);
    expect(word_diff(old_text, new_text)).toEqual([
      { kind: 'removed', text: old_text },
      { kind: 'added', text: new_text },
    ]);
  });
  it('a re-ask scope drops duplicates and folders inside others', () => {
    expect(outer_scope(['/a', '/a/b', '/c', '/a'])).toEqual(['/a', '/c']);
  });
});


describe('the context-window indicator', () => {
  const context = (estimated_input: number, limit: number) => ({ limit, reserved_output: 0, estimated_input, omitted_sources: 0, omitted_history: 0, input_tokens: null, output_tokens: null, elapsed_ms: null, generation_ms: null });

  it.each([
    [0, 65536, 0],
    [32768, 65536, 50],
    [655, 65536, 1],
    [327, 65536, 0],
    [70000, 65536, 100],
    [5, 0, 100],
    [0, 0, 0],
  ])('%i of %i tokens fills %i%%', (estimated, limit, fill) => {
    expect(context_fill(estimated, limit)).toBe(fill);
  });

  it('reads the answer being written, else the last answer, else the setting', () => {
    const done = [{ context: context(1000, 8000) }, { context: context(4000, 8000) }];
    expect(context_meter(done, null, undefined)).toEqual({ kind: 'ready', limit: 8000, estimated: 4000, fill: 50 });
    // While an answer runs without a context of its own, the earlier answer's does not stand in for it.
    expect(context_meter(done, { context: null }, undefined)).toEqual({ kind: 'pending', limit: 65536 });
    expect(context_meter(done, { context: context(2000, 8000) }, undefined).kind).toBe('ready');
    expect(context_meter([], null, undefined)).toEqual({ kind: 'none', limit: 65536 });
    expect(context_meter([{ context: null }], null, 32000)).toEqual({ kind: 'none', limit: 32000 });
  });

  it.each([
    [950, '950'],
    [1200, '1.2K'],
    [65536, '65.5K'],
    [128000, '128K'],
    [1_000_000, '1M'],
  ])('writes %i tokens as %s', (count, text) => {
    expect(compact_tokens(count)).toBe(text);
  });

  it('writes the counts under an answer in the same compact form', () => {
    const t = (key: string, values: Record<string, unknown> = {}) => key.replace(/\{(\w+)\}/g, (_, name) => String(values[name] ?? ''));
    const used = { ...context(12_345, 65536), input_tokens: 12_345, output_tokens: 1_500, elapsed_ms: null, generation_ms: null };
    expect(meta_line({ context: used, created_at: 0 }, t)).toBe('12.3K 输入 tokens · 1.5K 输出 tokens');
    expect(meta_line({ context: context(950, 65536), created_at: 0 }, t)).toBe('950 输入 tokens（估算） · 输出 tokens 未返回');
  });

  it('writes the rate of a timed answer with the dictionaries\' own filling', () => {
    const t = (key: string, values?: Record<string, unknown>) => translate(key, 'zh-CN', values as never);
    const timed = { ...context(300, 65536), input_tokens: 321, output_tokens: 9, elapsed_ms: 100, generation_ms: 1000 };
    expect(meta_line({ context: timed, created_at: 0 }, t)).toBe('321 输入 tokens · 9 输出 tokens · 耗时 0.1s · 9 tokens/s');
  });
});

describe('short_time', () => {
  const now = new Date(2026, 11, 27, 15, 30).getTime();
  it.each([
    ['en-US', new Date(2026, 11, 27, 9, 5).getTime(), '09:05 AM'],
    ['zh-CN', new Date(2026, 11, 27, 9, 5).getTime(), '09:05'],
    ['en-US', new Date(2025, 0, 3, 9, 5).getTime(), 'Jan 3, 2025'],
    ['ja-JP', new Date(2025, 0, 3, 9, 5).getTime(), '2025年1月3日'],
    ['es', new Date(2025, 0, 3, 9, 5).getTime(), '3 ene 2025'],
  ])('%s: a time of the day or a date', (locale, ms, expected) => {
    expect(short_time(ms, locale, now)).toBe(expected);
  });
});

describe('labelled_extract', () => {
  const english = (key: string) => (key.startsWith('（本地服务替身') ? 'EXTRACT:' : key);
  it('shows the stand-in\'s label in the interface language and keeps the rest as it came', () => {
    expect(labelled_extract('（本地服务替身的摘录式回答：以下为与问题最相关的原文段落，未使用语言模型。）\n\n1. 原文 [1]', english)).toBe('EXTRACT:\n\n1. 原文 [1]');
    expect(labelled_extract('（本地服务替身的摘录式摘要，未使用语言模型。）概要', english)).toBe('EXTRACT:概要');
    expect(labelled_extract('A model answer.', english)).toBe('A model answer.');
  });
});
