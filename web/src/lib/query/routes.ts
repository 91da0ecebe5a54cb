// Where the frame hands the question events ("query-progress", "tool-approval"): to every handler the ask
// and search views registered; each keeps only the events of its own running work.
import type { Progress, ToolApproval } from '../records';
import { signal } from '../signal';

type ProgressHandler = (event: Progress) => void;
type ApprovalHandler = (approval: ToolApproval) => void;

const progress_handlers = new Set<ProgressHandler>();
const approval_handlers = new Set<ApprovalHandler>();

export function on_query_progress(handler: ProgressHandler): () => void {
  progress_handlers.add(handler);
  return () => progress_handlers.delete(handler);
}

export function on_tool_approval(handler: ApprovalHandler): () => void {
  approval_handlers.add(handler);
  return () => approval_handlers.delete(handler);
}

function is_record(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function route_query_progress(payload: unknown): void {
  if (!is_record(payload) || typeof payload.id !== 'string') return;
  for (const handler of [...progress_handlers]) handler(payload as unknown as Progress);
}

export function route_tool_approval(payload: unknown): void {
  if (!is_record(payload) || typeof payload.id !== 'string' || typeof payload.query_id !== 'string') return;
  for (const handler of [...approval_handlers]) handler(payload as unknown as ToolApproval);
}

// Ctrl or Cmd with N: the frame asks for a new conversation.
const new_conversation = signal();
export const on_new_conversation = new_conversation.on;
export const route_new_conversation = new_conversation.raise;
