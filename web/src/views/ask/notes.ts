// Notes: the default file name of an answer's note, the file-name rule, the count of cited evidence,
// recognising a note file, the state texts and the word comparison of a source's saved and current text.
import type { Candidate, NoteDetail, NoteSourceStatus, NoteState } from '../../lib/records';
import { first_code_units } from '../../lib/query/live';

const UNSAFE = /[\u0000-\u001f/\\:?*<>|"]/g;
const TRAILING = /[. ?!,;:？！。，、；：]+$/u;

export function default_note_name(question: string): string {
  let name = question.replace(UNSAFE, ' ').replace(/\s+/g, ' ').trim();
  name = first_code_units(name, 60).replace(TRAILING, '').trim();
  return `${name || 'note'}.md`;
}

// The name to save under, or null when it is no valid Markdown file name.
export function checked_note_name(input: string): string | null {
  let name = input.trim();
  if (!name.toLowerCase().endsWith('.md')) name += '.md';
  if (/[\\/:\u0000]/.test(name)) return null;
  const stem = (name.split('.')[0] ?? '').toLowerCase();
  if (/^(?:con|prn|aux|nul)$/.test(stem) || /^(?:com|lpt)[1-9]$/.test(stem)) return null;
  return name;
}

// The evidence an answer cites by bracket groups ([2], [1, 3], [1，3]) outside code, each item once.
export function cited_evidence(answer: string, evidence: readonly Candidate[]): Candidate[] {
  const text = answer.replace(/\x60{3}[\s\S]*?\x60{3}/g, ' ').replace(/\x60[^\x60\n]*\x60/g, ' ');
  const seen = new Set<number>();
  for (const group of text.matchAll(/\[(\d+(?:[ ,，]+\d+)*)\]/g)) {
    for (const part of (group[1] as string).split(/[ ,，]+/)) {
      const k = Number(part);
      if (k >= 1 && k <= evidence.length) seen.add(k);
    }
  }
  return [...seen].sort((a, b) => a - b).map((k) => evidence[k - 1] as Candidate);
}

export function cited_summary(answer: string, evidence: readonly Candidate[]): { items: number; files: number } {
  const cited = cited_evidence(answer, evidence);
  return { items: cited.length, files: new Set(cited.map((c) => c.path)).size };
}

// Whether a document's text is a note written by the service.
export function is_note_text(text: string): boolean {
  return /^\uFEFF?---\r?\nnuv_note:/.test(text);
}

export const ATTENTION: ReadonlySet<string> = new Set(['changed', 'missing', 'unverified']);

export const SOURCE_STATE_LABEL: Record<NoteState, string> = {
  intact: '一致',
  moved: '位置已更新',
  changed: '原文已改',
  missing: '来源缺失',
  unverified: '未核对',
};

export function note_badge_title(state: string): string {
  switch (state) {
    case 'intact':
      return '笔记引用一致';
    case 'moved':
      return '笔记引用位置已更新';
    case 'changed':
      return '笔记引用的原文已改';
    case 'missing':
      return '笔记引用的来源缺失';
    default:
      return '笔记未核对';
  }
}

// The status line of a note: the first text that applies, with its values.
export function note_status_line(detail: NoteDetail): { key: string; values?: Record<string, unknown> } {
  if (detail.summary.parse_error) return { key: '笔记格式无法解析：{value0}', values: { value0: detail.summary.parse_error } };
  if (detail.sources.length === 0) return { key: '此笔记没有引用，不需要核对。' };
  const attention = detail.sources.filter((s) => ATTENTION.has(s.state)).length;
  if (attention > 0) return { key: '{value0} 条引用需要关注', values: { value0: attention } };
  if (detail.sources.some((s) => s.state === 'moved')) return { key: '引用位置已自动更新，内容未变。' };
  return { key: '所有引用与原文一致。' };
}

function last_segment(path: string): string {
  const parts = path.split(/[\\/]+/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

// The evidence preview's candidate for a note source.
export function source_candidate(s: NoteSourceStatus): Candidate {
  const span = s.current ?? {
    start_byte: s.source.start_byte,
    end_byte: s.source.end_byte,
    start_line: s.source.start_line,
    start_column: 1,
    end_line: s.source.end_line,
    end_column: 1,
  };
  return {
    id: 0,
    document_id: 0,
    path: s.source.path,
    title: last_segment(s.source.path),
    heading: '',
    content: s.current_text ?? s.source.text,
    start_line: span.start_line,
    end_line: span.end_line,
    source_ranges: [[span.start_byte, span.end_byte]],
    source_spans: [{ ...span, start_column: 1, end_column: 1 }],
    bm25: 0,
    score: 0,
    order: 0,
    hash: s.current_hash ?? s.source.hash,
  };
}

export type DiffPart = { kind: 'same' | 'removed' | 'added'; text: string };

export function diff_tokens(text: string): string[] {
  return text.match(/\s+|[\p{L}\p{N}\p{M}_]+|[\s\S]/gu) ?? [];
}

export function word_diff(old_text: string, new_text: string): DiffPart[] {
  const a = diff_tokens(old_text);
  const b = diff_tokens(new_text);
  const n = a.length;
  const m = b.length;
  const parts: DiffPart[] = [];
  const push = (kind: DiffPart['kind'], text: string) => {
    if (text === '') return;
    const last = parts[parts.length - 1];
    if (last && last.kind === kind) last.text += text;
    else parts.push({ kind, text });
  };
  if (n * m > 4_000_000) {
    push('removed', old_text);
    push('added', new_text);
    return parts;
  }
  const width = m + 1;
  const table = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i -= 1) {
    for (let j = m - 1; j >= 0; j -= 1) {
      table[i * width + j] =
        a[i] === b[j] ? (table[(i + 1) * width + j + 1] as number) + 1 : Math.max(table[(i + 1) * width + j] as number, table[i * width + j + 1] as number);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      push('same', a[i] as string);
      i += 1;
      j += 1;
    } else if ((table[(i + 1) * width + j] as number) >= (table[i * width + j + 1] as number)) {
      push('removed', a[i] as string);
      i += 1;
    } else {
      push('added', b[j] as string);
      j += 1;
    }
  }
  for (; i < n; i += 1) push('removed', a[i] as string);
  for (; j < m; j += 1) push('added', b[j] as string);
  return parts;
}

// A scope for a re-ask: duplicates removed and every entry inside another entry dropped.
export function outer_scope(scope: readonly string[]): string[] {
  const unique = [...new Set(scope)];
  const inside = (path: string, folder: string) => {
    const base = folder.replace(/[\\/]+$/, '');
    return path !== folder && (path.startsWith(base + '/') || path.startsWith(base + '\\'));
  };
  return unique.filter((p) => !unique.some((other) => inside(p, other)));
}
