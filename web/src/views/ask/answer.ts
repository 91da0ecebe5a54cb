// How a turn's answer is laid out: the answer text split at its tool calls and reasoning blocks, citation
// numbers shared by source, the figures of the cited candidates, the tool calls' kinds, labels and states,
// and the durations and meta line under an answer.
import { format_locale } from '../../lib/i18n';
import type { Candidate, FigureRef, Message, ReasoningBlock, ToolCallRecord } from '../../lib/records';
import { stage_text } from '../../lib/query/live';
import { compact_tokens } from './context_meter';

export type Translate = (key: string, values?: Record<string, unknown>) => string;

// --- events ----------------------------------------------------------------------------------------------

export type AnswerEvent =
  | { kind: 'tool'; offset: number; order: number; text: string; call: ToolCallRecord }
  | { kind: 'reasoning'; offset: number; order: number; text: string; block: ReasoningBlock; index: number };

export interface AnswerLayout {
  events: AnswerEvent[];
  // The answer text after the last event.
  rest: string;
}

// Each event covers the answer text from the previous event's offset (0 for the first) to its own.
export function split_answer(message: Pick<Message, 'answer' | 'tool_calls' | 'reasoning_blocks'>): AnswerLayout {
  const raw: Omit<AnswerEvent, 'text'>[] = [];
  message.tool_calls.forEach((call, i) =>
    raw.push({ kind: 'tool', offset: call.answer_offset ?? 0, order: i + 0.5, call } as Omit<AnswerEvent, 'text'>),
  );
  (message.reasoning_blocks ?? []).forEach((block, index) =>
    raw.push({ kind: 'reasoning', offset: block.answer_offset, order: block.tool_count, block, index } as Omit<AnswerEvent, 'text'>),
  );
  raw.sort((a, b) => a.offset - b.offset || a.order - b.order);
  const answer = message.answer;
  let at = 0;
  const events = raw.map((event) => {
    const end = Math.max(at, Math.min(event.offset, answer.length));
    const text = answer.slice(at, end);
    at = end;
    return { ...event, text } as AnswerEvent;
  });
  return { events, rest: answer.slice(at) };
}

// Pieces in display order: text pieces and groups of consecutive tool calls with no text between them.
export type AnswerPiece =
  | { kind: 'text'; text: string; key: string }
  | { kind: 'tools'; calls: ToolCallRecord[]; key: string }
  | { kind: 'reasoning'; block: ReasoningBlock; index: number; key: string };

export function answer_pieces(layout: AnswerLayout): AnswerPiece[] {
  const pieces: AnswerPiece[] = [];
  const text = (value: string, key: string) => {
    if (value.trim() !== '') pieces.push({ kind: 'text', text: value, key });
  };
  layout.events.forEach((event, i) => {
    text(event.text, `t${i}`);
    if (event.kind === 'reasoning') {
      pieces.push({ kind: 'reasoning', block: event.block, index: event.index, key: `r${event.index}` });
      return;
    }
    const last = pieces[pieces.length - 1];
    if (last && last.kind === 'tools' && event.text.trim() === '') last.calls.push(event.call);
    else pieces.push({ kind: 'tools', calls: [event.call], key: `c${event.call.id}` });
  });
  text(layout.rest, 'rest');
  return pieces;
}

// --- citations ---------------------------------------------------------------------------------------------

// A source is one file: passages of the same file share its number. The hash alone would join files of the
// same content under one number, and each of their citations would open the first of them.
export function source_key(candidate: Pick<Candidate, 'path' | 'heading' | 'hash'>): string {
  if (candidate.path.startsWith('nuv-help/')) return `${candidate.path}#${candidate.heading}`;
  return candidate.hash !== '' ? `${candidate.hash}:${candidate.path}` : candidate.path;
}

const CITATION = /\[(\d{1,4})\]/g;
const CODE = /\x60{3}[\s\S]*?(?:\x60{3}|$)|\x60[^\x60\n]*\x60/g;

// The candidates an answer cites, in the order of first citation (outside code).
export function cited_indexes(answer: string, count: number): number[] {
  const seen = new Set<number>();
  const order: number[] = [];
  for (const match of answer.replace(CODE, ' ').matchAll(CITATION)) {
    const n = Number(match[1]);
    if (n < 1 || n > count || seen.has(n - 1)) continue;
    seen.add(n - 1);
    order.push(n - 1);
  }
  return order;
}

export interface CitationNumbers {
  // Candidate index → its source's number (from 1); candidates never cited get the next free numbers.
  number_of(index: number): number;
  // The cited sources in number order, each with the first candidate that cited it.
  sources: { number: number; index: number; candidate: Candidate }[];
}

export function citation_numbers(answer: string, evidence: readonly Candidate[]): CitationNumbers {
  const by_source = new Map<string, number>();
  const numbers = new Map<number, number>();
  const sources: CitationNumbers['sources'] = [];
  const assign = (index: number): number => {
    const candidate = evidence[index] as Candidate;
    const key = source_key(candidate);
    let number = by_source.get(key);
    if (number === undefined) {
      number = by_source.size + 1;
      by_source.set(key, number);
      return number;
    }
    return number;
  };
  for (const index of cited_indexes(answer, evidence.length)) {
    const known = by_source.has(source_key(evidence[index] as Candidate));
    const number = assign(index);
    numbers.set(index, number);
    if (!known) sources.push({ number, index, candidate: evidence[index] as Candidate });
  }
  return {
    number_of(index) {
      const known = numbers.get(index);
      if (known !== undefined) return known;
      const number = assign(index);
      numbers.set(index, number);
      return number;
    },
    sources,
  };
}

// The figures of the cited candidates, each figure path once, in citation order.
export function cited_figures(answer: string, evidence: readonly Candidate[]): FigureRef[] {
  const seen = new Set<string>();
  const figures: FigureRef[] = [];
  for (const index of cited_indexes(answer, evidence.length)) {
    for (const figure of evidence[index]?.figures ?? []) {
      if (seen.has(figure.path)) continue;
      seen.add(figure.path);
      figures.push(figure);
    }
  }
  return figures;
}

// --- tool calls ----------------------------------------------------------------------------------------------

export type ToolKind = 'search' | 'read' | 'list' | 'other';
export type ToolState = 'running' | 'failed' | 'stopped' | 'complete';

export function tool_kind(call: Pick<ToolCallRecord, 'server_name' | 'tool_name'>): ToolKind {
  if (!call.server_name) return 'search';
  if (call.tool_name === 'read') return 'read';
  if (call.tool_name === 'search' || call.tool_name === 'grep') return 'search';
  if (call.tool_name === 'list') return 'list';
  return 'other';
}

// A call's "query" read as a JSON object (an unreadable one counts as empty).
export function query_object(query: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(query);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function last_segment(path: string): string {
  const parts = path.split(/[\\/]+/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? '';
}

export function tool_label(call: ToolCallRecord, t: Translate): string {
  const object = query_object(call.query);
  const path = typeof object.path === 'string' ? object.path : '';
  switch (tool_kind(call)) {
    case 'read':
      return t('阅读 {value0}', { value0: last_segment(path) || t('文件') });
    case 'search': {
      const text = call.server_name ? (typeof object.query === 'string' ? object.query : '') : call.query;
      return t('检索「{value0}」', { value0: text || t('相关内容') });
    }
    case 'list':
      return t('浏览 {value0}', { value0: last_segment(path) || t('文件夹') });
    default:
      return t('调用 {value0}', { value0: [call.server_name, call.tool_name].filter(Boolean).join(' · ') });
  }
}

export interface TurnState {
  stopped: boolean; // the turn's status is "stopped"
  failed: boolean; // the turn has an error
  live: boolean; // the live turn
  running: boolean; // its question runs
  running_tool: string;
}

export function tool_state(call: ToolCallRecord, turn: TurnState): ToolState {
  if (call.error && !call.is_error && turn.stopped) return 'stopped';
  if (turn.live && turn.running_tool !== '' && call.id === turn.running_tool) {
    if (turn.failed) return 'failed';
    return turn.running ? 'running' : 'stopped';
  }
  return 'complete';
}

// The result of the built-in retrieval server's search lists no sources and omitted none.
function found_nothing(call: ToolCallRecord): boolean {
  if (call.server_name !== 'NUV' || call.tool_name !== 'search') return false;
  const result = call.result;
  if (result === null || typeof result !== 'object' || Array.isArray(result)) return false;
  const structured = (result as Record<string, unknown>).structuredContent ?? (result as Record<string, unknown>).structured_content ?? result;
  if (structured === null || typeof structured !== 'object') return false;
  const record = structured as Record<string, unknown>;
  const sources = record.sources;
  const omitted = record.omitted ?? record.omitted_sources ?? 0;
  return Array.isArray(sources) && sources.length === 0 && (omitted === 0 || omitted === null);
}

export function tool_state_text(call: ToolCallRecord, state: ToolState, stage: string, t: Translate): string {
  if (call.skipped) return t('已跳过');
  if (call.denied) return t('已拒绝');
  if (state === 'running') return stage ? stage_text(stage, t) : t('正在调用');
  if (state === 'stopped') return t('已停止');
  if (state === 'failed' || call.is_error) return t('调用失败');
  if (found_nothing(call)) return t('未找到相关内容');
  return t('已完成');
}

export function group_title(calls: readonly ToolCallRecord[], states: readonly ToolState[], t: Translate): string {
  const running = calls.findIndex((_, i) => states[i] === 'running');
  if (running >= 0) return tool_label(calls[running] as ToolCallRecord, t) || t('正在查阅资料');
  let searches = 0;
  let others = 0;
  const read = new Set<string>();
  let failed = 0;
  let skipped = 0;
  let elapsed = 0;
  calls.forEach((call, i) => {
    elapsed += call.elapsed_ms ?? 0;
    if (call.skipped) {
      skipped += 1;
      return;
    }
    if (states[i] === 'failed' || call.is_error) failed += 1;
    const kind = tool_kind(call);
    if (kind === 'search') searches += 1;
    else if (kind === 'read') {
      const path = query_object(call.query).path;
      read.add(typeof path === 'string' ? path : '');
    } else if (kind === 'other') others += 1;
  });
  const parts: string[] = [];
  if (searches) parts.push(t('检索 {value0} 次', { value0: searches }));
  if (read.size) parts.push(t('阅读 {value0} 份资料', { value0: read.size }));
  if (others) parts.push(t('调用工具 {value0} 次', { value0: others }));
  if (parts.length === 0) parts.push(t('查阅资料'));
  if (failed) parts.push(t('{value0} 次失败', { value0: failed }));
  if (skipped) parts.push(t('{value0} 次已跳过', { value0: skipped }));
  if (elapsed) parts.push(short_duration(elapsed));
  return parts.join(' · ');
}

// --- durations and times ------------------------------------------------------------------------------------

// Seconds to one decimal below a minute ("12.3s"), else whole minutes and seconds ("2m 5s").
export function duration(ms: number): string {
  if (ms < 60_000) return `${(Math.round(ms / 100) / 10).toFixed(1)}s`;
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

// A tool call's time: milliseconds below a second, else as `duration`.
export function short_duration(ms: number): string {
  return ms < 1000 ? `${Math.round(ms)} ms` : duration(ms);
}

// The processing section's title time: "{n}秒" below a minute, else "{m}分钟{s}秒".
export function processing_time(ms: number, t: Translate): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return t('{value0}秒', { value0: seconds });
  return t('{value0}分钟{value1}秒', { value0: Math.floor(seconds / 60), value1: seconds % 60 });
}

// A time as the interface language writes it: its hours and minutes on the current day, else its date.
const time_formats = new Map<string, { time: Intl.DateTimeFormat; date: Intl.DateTimeFormat }>();
export function short_time(ms: number, locale = format_locale(), now = Date.now()): string {
  let formats = time_formats.get(locale);
  if (!formats) {
    formats = {
      time: new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }),
      date: new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric' }),
    };
    time_formats.set(locale, formats);
  }
  const date = new Date(ms);
  return date.toDateString() === new Date(now).toDateString() ? formats.time.format(date) : formats.date.format(date);
}

// The meta line under an answer, when the turn has a context.
export function meta_line(message: Pick<Message, 'context' | 'created_at'>, t: Translate): string {
  const context = message.context;
  if (!context) return '';
  const number = compact_tokens;
  let line =
    context.input_tokens !== null
      ? t('{value0} 输入 tokens{value1} · ', { value0: number(context.input_tokens), value1: '' })
      : t('{value0} 输入 tokens{value1} · ', { value0: number(context.estimated_input), value1: t('（估算）') });
  line += context.output_tokens === null ? t('输出 tokens 未返回') : t('{value0} 输出 tokens', { value0: number(context.output_tokens) });
  if (context.elapsed_ms !== null) line += t(' · 耗时 {value0}', { value0: duration(context.elapsed_ms) });
  if (context.output_tokens !== null && context.generation_ms) {
    // The text's placeholder is "{value}", which the dictionaries' filling (value0 to value4) leaves alone.
    const rate = (Math.round((context.output_tokens * 10000) / context.generation_ms) / 10).toString();
    line += ' ' + t('· {value} tokens/s').replace('{value}', rate);
  }
  if (context.omitted_sources) line += t(' · 已略去 {value0} 个片段以满足预算', { value0: context.omitted_sources });
  if (context.summary_error && context.omitted_history) {
    line += t(' · 已略去 {value0} 轮较早对话（本次未生成摘要）', { value0: context.omitted_history });
  }
  if (message.created_at) line += ` · ${short_time(message.created_at)}`;
  return line;
}

// A tool call's scope: "全部文件" for an empty scope, else the folders' names joined by "、".
export function scope_text(scope: readonly string[], t: Translate): string {
  return scope.length === 0 ? t('全部文件') : scope.map((p) => last_segment(p) || p).join('、');
}

export { last_segment, stage_text };

// The labels the local service stand-in puts before an answer or a summary it extracted (it writes them in
// Chinese): shown in the interface's language, the rest of the text as it came.
const EXTRACT_LABELS = [
  '（本地服务替身的摘录式回答：以下为与问题最相关的原文段落，未使用语言模型。）',
  '（本地服务替身的摘录式回答：以下为帮助文档中与问题最相关的段落，未使用语言模型。）',
  '（本地服务替身的摘录式摘要，未使用语言模型。）',
];
export function labelled_extract(text: string, t: Translate): string {
  for (const label of EXTRACT_LABELS) if (text.startsWith(label)) return t(label) + text.slice(label.length);
  return text;
}
