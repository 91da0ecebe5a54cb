// The context-window indicator beside the question box: how much of the answer model's context the latest
// model call filled, from the context of the answer being written, else of the conversation's last answer.
import type { AnswerContext, Message } from '../../lib/records';

export const DEFAULT_CONTEXT_TOKENS = 65536;

export type ContextMeter =
  // The running answer has no context yet.
  | { kind: 'pending'; limit: number }
  // No answer has reported a context: only the budget is known.
  | { kind: 'none'; limit: number }
  | { kind: 'ready'; limit: number; estimated: number; fill: number };

// `estimated` of `limit`, in whole percent held between 0 and 100.
export function context_fill(estimated: number, limit: number): number {
  if (!(limit > 0)) return estimated > 0 ? 100 : 0;
  return Math.min(100, Math.max(0, Math.round((estimated / limit) * 100)));
}

export function context_meter(turns: readonly Pick<Message, 'context'>[], live: Pick<Message, 'context'> | null, setting: number | undefined): ContextMeter {
  const budget = setting && setting > 0 ? setting : DEFAULT_CONTEXT_TOKENS;
  const context: AnswerContext | null = live ? live.context : (turns[turns.length - 1]?.context ?? null);
  if (!context) return live ? { kind: 'pending', limit: budget } : { kind: 'none', limit: budget };
  return { kind: 'ready', limit: context.limit, estimated: context.estimated_input, fill: context_fill(context.estimated_input, context.limit) };
}

// A token count in compact English notation with at most one decimal: 950, 1.2K, 65.5K, 1M.
const COMPACT = new Intl.NumberFormat('en', { notation: 'compact', maximumFractionDigits: 1 });
export function compact_tokens(count: number): string {
  return COMPACT.format(count);
}
