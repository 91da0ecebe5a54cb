// What the index status card shows: the running task (from the service's status, polled by the frame), else
// the last "index-progress" while its folder is still being indexed; paused indexing stays shown.
import type { AppEvents, IndexStatus, Root } from '../../../lib/records';

export interface CardProgress {
  active: boolean;
  title: string;
  path: string;
  count: number;
  total: number;
}

export const WORKER_CHOICES: readonly number[] = Array.from({ length: 16 }, (_, i) => i + 1);

export function card_progress(
  status: IndexStatus | null,
  progress: AppEvents['index-progress'] | null,
  roots: readonly Root[],
): CardProgress {
  const paused = status?.paused === true;
  const task = status?.tasks?.[0];
  if (task) {
    return { active: true, title: paused ? '索引已暂停' : '正在索引', path: task.path, count: task.completed, total: task.total };
  }
  const running = progress !== null && (progress.count < progress.total || roots.some((r) => r.path === progress.path && (r.status === 'indexing' || r.status === 'pending')));
  if (running && progress) {
    return { active: true, title: paused ? '索引已暂停' : '正在索引', path: progress.path, count: progress.count, total: progress.total };
  }
  return { active: false, title: paused ? '索引已暂停' : '索引状态', path: '', count: 0, total: 0 };
}
