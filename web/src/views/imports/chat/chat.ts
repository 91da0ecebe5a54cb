// The rules of the chat-import dialog that need no page: the schedule's frequencies, the last-run line,
// paging, the selection and the result labels.
import type { ChatCatalog, ChatImportItem, ChatImportScheduleStatus, ChatSession } from '../../../lib/records';

export const FREQUENCIES: readonly { value: string; label: string; minutes: number | null }[] = [
  { value: '30', label: '每 30 分钟', minutes: 30 },
  { value: '60', label: '每小时', minutes: 60 },
  { value: '360', label: '每 6 小时', minutes: 360 },
  { value: '720', label: '每 12 小时', minutes: 720 },
  { value: 'daily', label: '每天', minutes: null },
];

export const frequency_of = (minutes: number | null | undefined): string =>
  FREQUENCIES.find((entry) => entry.minutes === (minutes ?? null))?.value ?? 'daily';
export const minutes_of = (frequency: string): number | null => FREQUENCIES.find((entry) => entry.value === frequency)?.minutes ?? null;

type Translate = (key: string, values?: Record<string, unknown>) => string;

// The schedule group's tooltip: the last scheduled import, when there was one.
export function last_run_text(status: ChatImportScheduleStatus | null, locale: string, translate: Translate): string {
  if (!status || status.last_run_at == null || !status.last_run) return '';
  const time = new Date(status.last_run_at * 1000).toLocaleString(locale, { dateStyle: 'short', timeStyle: 'short' });
  const parts = [
    translate('上次导入：{value0}', { value0: time }),
    translate('新增或更新 {value0} 条，失败 {value1} 条', { value0: status.last_run.changed, value1: status.last_run.failed }),
  ];
  if (status.last_run.error) parts.push(translate(status.last_run.error));
  return parts.join(' · ');
}

export interface Paging {
  shown: boolean;
  pages: number;
  previous: boolean;
  next: boolean;
}

export function paging_of(catalog: Pick<ChatCatalog, 'total' | 'page' | 'page_size'>): Paging {
  const size = Math.max(1, catalog.page_size);
  return {
    shown: catalog.total > catalog.page_size,
    pages: Math.ceil(catalog.total / size),
    previous: catalog.page > 0,
    next: (catalog.page + 1) * size < catalog.total,
  };
}

// "全选本页": adds every session of the page, or removes them all when all are chosen.
export function toggle_page(selection: Map<string, ChatSession>, page: readonly ChatSession[]): Map<string, ChatSession> {
  const next = new Map(selection);
  const all = page.length > 0 && page.every((session) => next.has(session.id));
  for (const session of page) {
    if (all) next.delete(session.id);
    else next.set(session.id, session);
  }
  return next;
}

const ITEM_LABELS: Readonly<Record<string, string>> = { imported: '已导入', updated: '已更新', skipped: '未变化' };
export const item_label = (status: string): string => ITEM_LABELS[status] ?? '导入失败';
export const processed_count = (items: readonly ChatImportItem[]): number => items.filter((item) => item.status !== 'failed').length;

// A project as shown: the last part of its path, "未知项目" for none.
export function project_label(project: string): string {
  const last = project.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? '';
  return last === '' ? '未知项目' : last;
}
