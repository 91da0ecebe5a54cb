// Records for the tests of the question pieces and the views that show answers: each with every field
// set to its empty value, changed by `over`.
import type { Candidate, Message, ToolCallRecord } from '../records';

export function message(over: Partial<Message> = {}): Message {
  return {
    question: 'q',
    answer: '',
    evidence: [],
    model: 'm',
    scope: [],
    references: [],
    status: 'running',
    error: null,
    retrieval_question: 'q',
    tool_calls: [],
    context: null,
    ...over,
  };
}

export function tool_call(id: string, over: Partial<ToolCallRecord> = {}): ToolCallRecord {
  return {
    id,
    answer_offset: null,
    query: '',
    source_count: 0,
    elapsed_ms: null,
    tool_name: null,
    server_name: null,
    is_error: false,
    denied: false,
    skipped: false,
    result: null,
    error: null,
    ...over,
  };
}

export function candidate(over: Partial<Candidate> = {}): Candidate {
  return {
    id: 1,
    document_id: 1,
    path: '/docs/a.md',
    title: 'a.md',
    heading: '',
    content: 'text',
    start_line: 1,
    end_line: 2,
    source_ranges: [],
    source_spans: [],
    bm25: null,
    score: null,
    order: 0,
    hash: '',
    ...over,
  };
}
