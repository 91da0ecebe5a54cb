// What the screen reader is told about long work, politely and in steps: a streamed answer's start, end or
// failure (never each piece of text), and indexing's start, its quarters and its end. Each function compares
// the state before and after a change and returns the text to announce (a dictionary key with its values), or
// null when the change says nothing worth a word.

export interface Announcement {
  key: string;
  values?: Record<string, unknown>;
}

export interface AnsweredTurn {
  status: string;
  error?: string | null;
}

export function answer_announcement(was_busy: boolean, busy: boolean, last: AnsweredTurn | undefined): Announcement | null {
  if (busy && !was_busy) return { key: '正在生成回答…' };
  if (!busy && was_busy) {
    if (last?.error) return { key: '回答失败：{value0}', values: { value0: last.error } };
    if (last?.status === 'stopped') return { key: '已停止生成回答' };
    return { key: '回答已生成' };
  }
  return null;
}

export interface IndexingState {
  active: boolean;
  path: string;
  count: number;
  total: number;
}

// The quarter of the work done (0–4), so a long indexing run is told in four steps, not per file.
function quarter(state: IndexingState): number {
  return state.total > 0 ? Math.floor((Math.min(state.count, state.total) / state.total) * 4) : 0;
}

export function index_announcement(before: IndexingState | null, after: IndexingState): Announcement | null {
  const was_active = before?.active === true;
  if (after.active && !was_active) return { key: '开始索引' };
  if (!after.active && was_active) return { key: '索引完成' };
  if (after.active && before && after.total > 0 && quarter(after) !== quarter(before) && quarter(after) < 4) {
    return { key: '{value0} / {value1} 个文件', values: { value0: after.count, value1: after.total } };
  }
  return null;
}
