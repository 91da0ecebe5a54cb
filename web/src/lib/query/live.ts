// The live answer of a running question: how the service's progress events grow it, and the values a
// submission starts from. Plain functions over records, shared by the ask and search views.
import type { ChatImage, Message, Progress, Query, ToolCallRecord } from '../records';

// The question sent for a turn with photos and no text.
export const PHOTO_QUESTION = '请看这张照片';
// The stage of a question that has just started.
export const FIRST_STAGE = '思考中';

// The stages the service reports, worded for display (any other stage is shown translated as it is).
const STAGES: Record<string, string> = {
  'NUV2 正在分析': '正在准备搜索',
  正在检索原文: '正在查找相关文件',
  正在扩展检索: '正在扩展搜索范围',
  'Qip 正在判断相关原文': '正在按相关性排序',
};

export function stage_text(stage: string, t: (key: string) => string): string {
  return t(STAGES[stage] ?? stage);
}

// The first `count` code points of `text`: a character outside the Basic Multilingual Plane is never split
// into a lone surrogate.
export function first_code_points(text: string, count: number): string {
  let units = 0;
  let taken = 0;
  for (const char of text) {
    if (taken === count) break;
    units += char.length;
    taken += 1;
  }
  return text.slice(0, units);
}

// At most `limit` UTF-16 code units of `text`, cut back to a code-point boundary.
export function first_code_units(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

// A new conversation's title: the first 30 characters of its first question.
export function conversation_title(question: string): string {
  return first_code_points(question, 30);
}

export interface Submission {
  id: string;
  help: boolean;
  question: string; // as typed (trimmed); may be empty when photos are attached
  photos: readonly ChatImage[];
  scope: readonly string[];
  references: readonly string[];
  model: string;
  conversation_id: string | null;
  replace_from: number | null;
  now: number;
}

// The question text sent to the service.
export function sent_question(text: string): string {
  return text === '' ? PHOTO_QUESTION : text;
}

export function live_message(s: Submission): Message {
  const message: Message = {
    created_at: s.now,
    question: sent_question(s.question),
    answer: '',
    images: s.photos.map((photo) => ({ ...photo })),
    evidence: [],
    model: s.model,
    scope: [...s.scope],
    references: [...s.references],
    status: 'running',
    error: null,
    retrieval_question: s.question.trim(),
    tool_calls: [],
    context: null,
  };
  if (s.help) message.help = true;
  return message;
}

export function query_of(s: Submission): Query {
  return {
    id: s.id,
    kind: s.help ? 'ask_help' : 'ask',
    question: sent_question(s.question),
    scope: [...s.scope],
    references: [...s.references],
    model: s.model,
    conversation_id: s.conversation_id,
    replace_from: s.replace_from,
    page: null,
    images: s.photos.map((photo) => photo.id),
  };
}

export interface LiveState {
  message: Message;
  stage: string;
  running_tool: string;
}

// Applies one progress event to the live state (in place: the caller publishes the state afterwards).
export function apply_progress(state: LiveState, event: Progress): void {
  const message = state.message;
  state.stage = event.stage;
  if (event.tool) {
    const call: ToolCallRecord = event.tool.call;
    state.running_tool = event.tool.finished ? '' : call.id;
    message.tool_calls = [...message.tool_calls.filter((c) => c.id !== call.id), call];
  }
  if (event.evidence && event.evidence.length > 0) message.evidence = [...message.evidence, ...event.evidence];
  if (event.reasoning_delta) message.reasoning = (message.reasoning ?? '') + event.reasoning_delta;
  if (event.reasoning_block) {
    const block = event.reasoning_block;
    const blocks = message.reasoning_blocks ?? [];
    const last = blocks[blocks.length - 1];
    if (last && last.answer_offset === block.answer_offset && last.tool_count === block.tool_count) {
      blocks[blocks.length - 1] = { ...last, content: last.content + block.content };
      message.reasoning_blocks = [...blocks];
    } else {
      message.reasoning_blocks = [...blocks, { ...block }];
    }
  }
  if (event.delta !== null && event.delta !== undefined) {
    if (event.replace) {
      message.answer = event.delta;
      const length = event.delta.length;
      if (message.reasoning_blocks) {
        message.reasoning_blocks = message.reasoning_blocks.map((b) =>
          b.answer_offset > length ? { ...b, answer_offset: length } : b,
        );
      }
    } else {
      message.answer += event.delta;
    }
  }
}
