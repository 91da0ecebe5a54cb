// The messages between the panel and its reader frame. The frame is sandboxed without "allow-same-origin",
// so its origin is opaque: its messages arrive with the origin "null", and the panel can post to it only
// with the target origin "*". What the panel takes from it is checked here: the sender must be the frame's
// own window, and every message must have its exact form.
import { classify_link } from '../../../lib/markdown/sanitize';
import { LEVEL_COUNT } from './panel';

export const INIT = 'nuv-fold-init';
export const READY = 'nuv-fold-ready';
export const LEVEL = 'nuv-fold-level';
export const LINK = 'nuv-fold-link';
export const ERROR = 'nuv-fold-error';

export type FrameMessage =
  | { type: typeof READY }
  | { type: typeof LEVEL; level: number }
  | { type: typeof LINK; href: string }
  | { type: typeof ERROR; message: string };

// Long texts from the frame are cut: it has no business sending more.
const MAX_TEXT = 4096;

export function is_level(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value < LEVEL_COUNT;
}

// The frame's message, or null when it is not one: from another window, of another origin than an opaque
// one, or of no known form.
export function frame_message(event: Pick<MessageEvent, 'data' | 'origin' | 'source'>, frame: Window | null): FrameMessage | null {
  if (frame === null || event.source !== frame || event.origin !== 'null') return null;
  const data: unknown = event.data;
  if (data === null || typeof data !== 'object') return null;
  const record = data as Record<string, unknown>;
  switch (record['type']) {
    case READY:
      return { type: READY };
    case LEVEL:
      return is_level(record['level']) ? { type: LEVEL, level: record['level'] } : null;
    case LINK:
      return typeof record['href'] === 'string' && record['href'].length <= MAX_TEXT ? { type: LINK, href: record['href'] } : null;
    case ERROR:
      return typeof record['message'] === 'string' ? { type: ERROR, message: record['message'].slice(0, MAX_TEXT) } : null;
    default:
      return null;
  }
}

// The address a link clicked in the reader opens outside, or null: only web and mail addresses leave the
// application this way (a path or any other scheme is not followed).
export function external_link(href: string): string | null {
  const link = classify_link(href);
  return link.kind === 'external' ? link.url : null;
}

// The labels the reader shows, translated by the panel (the reader has no dictionaries of its own).
export const READER_LABELS = {
  levels: '阅读层级',
  level_4: '全文',
  level_3: '简述',
  level_2: '关键句',
  level_1: '要点',
  level_0: '卡片',
  map: '导图',
  expand: '展开原文',
  collapse: '收起原文',
  hint: '在上方切换阅读层级：全文、简述、关键句、要点、卡片和导图。点击段落可在原文与层级之间切换，按 Esc 关闭本说明。',
  empty: '此层级没有内容',
  done: '已完成',
  not_done: '未完成',
} as const;

export type ReaderLabels = Record<keyof typeof READER_LABELS, string>;

export interface Palette {
  surface: string;
  card: string;
  ink: string;
  ink_2: string;
  muted: string;
  line: string;
  line_2: string;
  accent: string;
  sans: string;
  serif: string;
}

export interface InitMessage {
  type: typeof INIT;
  document: unknown;
  ui: string;
  controlsLabel: string;
  level: number;
  palette: Palette;
  dark: boolean;
  labels: ReaderLabels;
}
