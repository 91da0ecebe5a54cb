// The settings dialog's working copy: the record as edited across the pages, the secrets typed beside it,
// the checks the pages ask for, and the arguments of the one save.
import type { McpCredentials, ModelConfig, Settings, SettingsInput } from '../../lib/records';
import type { SaveSettingsKeys } from '../../lib/frame/context';

// Texts typed into the key and credential fields. They never stand in the record and are never shown again
// once saved; an empty field keeps what the service stores.
export interface Secrets {
  answer: string;
  qip: string;
  mineru: string;
  proxy_password: string;
  // Per MCP server id: the credentials field's text (a JSON object of names to values).
  mcp: Record<string, string>;
}

export function empty_secrets(): Secrets {
  return { answer: '', qip: '', mineru: '', proxy_password: '', mcp: {} };
}

export const TEXT_RANGE = '请输入 {value0} 到 {value1} 之间的整数';
export const TEXT_AT_LEAST = '请输入不小于 {value0} 的整数';
export const TEXT_CREDENTIALS = '凭据必须是名称到文本值的 JSON 对象';
export const TEXT_PHOTO_MODEL = '请选择解析模型';
export const TEXT_PROXY_URL = '请填写代理地址，例如 http://127.0.0.1:7890';
export const TEXT_STORAGE_DIRECTORY = '请先选择转换结果目录';

export interface Problem {
  // The field's path in the record ("retrieval.top_k"), or "mcp:<id>" for a server's credentials.
  field: string;
  text: string;
  values?: Record<string, unknown>;
}

export function clone<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

// A configuration counts as usable when it names a model and needs no key or has one stored.
export function model_usable(config: ModelConfig | undefined | null): boolean {
  if (!config || !config.model) return false;
  return config.auth_mode === 'none' || config.has_key !== false;
}


// Ranges the settings pages offer; the model itself refuses only wrong kinds.
const RANGES: readonly [string, number, number | null][] = [
  ['timeout_secs', 10, 600],
  ['answer_context_tokens', 4096, null],
  ['max_tool_calls', 0, 100],
  ['search_summary_sources', 1, null],
  ['index_workers', 1, 64],
  ['conversion_workers', 1, 16],
  ['retrieval.candidate_k', 10, 100],
  ['retrieval.seed_k', 1, 20],
  ['retrieval.expansion_term_limit', 1, 500],
  ['retrieval.max_hops', 0, 2],
  ['retrieval.top_k', 1, 100],
  ['retrieval.chunk_chars', 400, 12000],
  ['mineru.task_timeout_secs', 10, 86400],
  ['mineru.request_timeout_secs', 5, 3600],
  ['mineru.poll_interval_secs', 1, 60],
  ['mineru.concurrency', 1, 16],
];

export function range_of(field: string, extra: Ranges = {}): { min: number; max: number | null } | null {
  const found = RANGES.find(([name]) => name === field);
  if (found) return { min: found[1], max: found[2] };
  const given = extra[field];
  return given ? { min: given.min ?? 0, max: given.max } : null;
}

export function value_at(record: unknown, path: string): unknown {
  let current: unknown = record;
  for (const part of path.split('.')) {
    if (current === null || typeof current !== 'object') return undefined;
    current = (current as Record<string, unknown>)[part];
  }
  return current;
}

function range_problem(field: string, value: unknown, min: number, max: number | null): Problem | null {
  const whole = typeof value === 'number' && Number.isInteger(value);
  if (whole && value >= min && (max === null || value <= max)) return null;
  return max === null
    ? { field, text: TEXT_AT_LEAST, values: { value0: min } }
    : { field, text: TEXT_RANGE, values: { value0: min, value1: max } };
}

// The credentials field's text as credentials of the server's transport; null for an empty field (the
// stored credentials stay), an error text when it is no JSON object of texts.
export function parse_credentials(text: string, transport: string): McpCredentials | null | { error: string } {
  if (text.trim() === '') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { error: TEXT_CREDENTIALS };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { error: TEXT_CREDENTIALS };
  const pairs = value as Record<string, unknown>;
  if (!Object.values(pairs).every((v) => typeof v === 'string')) return { error: TEXT_CREDENTIALS };
  const map = pairs as Record<string, string>;
  return transport === 'http' ? { env: {}, headers: map } : { env: map, headers: {} };
}

export type Ranges = Record<string, { min: number | null; max: number | null }>;

// `extra`: ranges the service's descriptions give (runtime parameters), by field path.
export function validate(draft: Settings, secrets: Secrets, extra: Ranges = {}): Problem[] {
  const problems: Problem[] = [];
  for (const [field, min, max] of RANGES) {
    const problem = range_problem(field, value_at(draft, field), min, max);
    if (problem) problems.push(problem);
  }
  for (const [field, range] of Object.entries(extra)) {
    const value = value_at(draft, field);
    if (typeof value === 'boolean') continue;
    const problem = range_problem(field, value, range.min ?? 0, range.max);
    if (problem) problems.push(problem);
  }
  if (draft.model_proxy.mode === 'custom' && draft.model_proxy.url.trim() === '') {
    problems.push({ field: 'model_proxy.url', text: TEXT_PROXY_URL });
  }
  if (draft.conversion_storage.mode === 'custom' && draft.conversion_storage.directory.trim() === '') {
    problems.push({ field: 'conversion_storage.directory', text: TEXT_STORAGE_DIRECTORY });
  }
  if ((draft.photo_vision || draft.document_parser === 'vision') && !draft.document_parser_model) {
    problems.push({ field: 'document_parser_model', text: TEXT_PHOTO_MODEL });
  }
  for (const server of draft.mcp_servers) {
    const parsed = parse_credentials(secrets.mcp[server.id] ?? '', server.transport);
    if (parsed && 'error' in parsed) problems.push({ field: `mcp:${server.id}`, text: parsed.error });
  }
  return problems;
}

export function problem_of(problems: readonly Problem[], field: string): Problem | undefined {
  return problems.find((p) => p.field === field);
}

// What the edit changed: the record against the one it started from, or a secret typed.
export function is_dirty(draft: Settings, original: Settings, secrets: Secrets): boolean {
  if (secrets.answer || secrets.qip || secrets.mineru || secrets.proxy_password) return true;
  if (Object.values(secrets.mcp).some((text) => text.trim() !== '')) return true;
  return JSON.stringify(draft) !== JSON.stringify(original);
}

// The one save: the record as edited and the keys as typed. The qip key is not sent when that model takes
// none; a proxy password travels inside the record's proxy only when one was typed.
export function save_arguments(draft: Settings, secrets: Secrets): { settings: SettingsInput; keys: SaveSettingsKeys } {
  const settings = clone(draft) as Settings & { model_proxy: { password?: string } };
  delete settings.model_proxy.password;
  if (secrets.proxy_password !== '') settings.model_proxy.password = secrets.proxy_password;
  const mcpCredentials: Record<string, McpCredentials> = {};
  for (const server of draft.mcp_servers) {
    const parsed = parse_credentials(secrets.mcp[server.id] ?? '', server.transport);
    if (parsed && !('error' in parsed)) mcpCredentials[server.id] = parsed;
  }
  return {
    settings,
    keys: {
      answerKey: secrets.answer,
      qipKey: draft.qip.auth_mode === 'none' ? '' : secrets.qip,
      mineruKey: secrets.mineru,
      mcpCredentials,
    },
  };
}

// The answer model names as one per line: trimmed, blank lines dropped, repeats removed; the chosen model
// follows the list.
export function set_model_lines(config: ModelConfig, text: string): void {
  const names: string[] = [];
  for (const line of text.split('\n')) {
    const name = line.trim();
    if (name && !names.includes(name)) names.push(name);
  }
  config.models = names;
  if (!names.includes(config.model)) config.model = names[0] ?? '';
}

// The parsing and summary models are answer models: a name that left the list is cleared.
export function follow_models(draft: Settings): void {
  const models = draft.answer.models;
  if (draft.document_parser_model && !models.includes(draft.document_parser_model)) delete draft.document_parser_model;
  if (draft.search_summary_model && !models.includes(draft.search_summary_model)) draft.search_summary_model = '';
}

// An answer model's profile, created with the record's missing-key values when first needed.
export function ensure_profile(draft: Settings, model: string) {
  if (!draft.model_profiles[model]) {
    draft.model_profiles[model] = { system_prompt: '', nuv2_enabled: true, mcp_servers: [], mcp_tools: {} };
  }
  return draft.model_profiles[model];
}

// After a server test: every profile that enables the server without a tool choice gets all of its tools.
export function apply_tools(draft: Settings, server_id: string, tools: { name: string }[]): void {
  for (const profile of Object.values(draft.model_profiles)) {
    if (profile.mcp_servers.includes(server_id) && !profile.mcp_tools[server_id]) {
      profile.mcp_tools[server_id] = tools.map((tool) => tool.name);
    }
  }
}

export function remove_server(draft: Settings, server_id: string, secrets: Secrets): void {
  draft.mcp_servers = draft.mcp_servers.filter((server) => server.id !== server_id);
  for (const profile of Object.values(draft.model_profiles)) {
    profile.mcp_servers = profile.mcp_servers.filter((id) => id !== server_id);
    delete profile.mcp_tools[server_id];
  }
  delete secrets.mcp[server_id];
}

const HEADER_NAME = /^[\w!#$%&*+.^|~-]+$/;
const FORBIDDEN_HEADERS = new Set(['authorization', 'host', 'content-length', 'transfer-encoding', 'connection', 'content-type']);
export const TEXT_HEADER_LINE = '第 {value0} 行不是“名称: 值”形式的请求头';
export const TEXT_HEADER_FORBIDDEN = '第 {value0} 行的请求头 {value1} 不能自定义';
export const TEXT_HEADER_REPEATED = '请求头 {value0} 重复';
export const TEXT_HEADER_LIMIT = '请求头最多 32 个，合计不超过 8192 字节';

// The extra request headers of a model, one "name: value" a line. An empty editor gives an empty map.
export function parse_headers(text: string): { headers: Record<string, string> } | Problem {
  const headers: Record<string, string> = {};
  const seen = new Set<string>();
  let bytes = 0;
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i += 1) {
    const line = (lines[i] ?? '').trim();
    if (line === '') continue;
    const colon = line.indexOf(':');
    const name = colon > 0 ? line.slice(0, colon).trim() : '';
    const value = colon > 0 ? line.slice(colon + 1).trim() : '';
    // eslint-disable-next-line no-control-regex
    if (!HEADER_NAME.test(name) || /[\u0000-\u001f\u007f]/.test(value)) {
      return { field: 'headers', text: TEXT_HEADER_LINE, values: { value0: i + 1 } };
    }
    const lower = name.toLowerCase();
    if (FORBIDDEN_HEADERS.has(lower)) return { field: 'headers', text: TEXT_HEADER_FORBIDDEN, values: { value0: i + 1, value1: name } };
    if (seen.has(lower)) return { field: 'headers', text: TEXT_HEADER_REPEATED, values: { value0: name } };
    seen.add(lower);
    bytes += new TextEncoder().encode(name + value).length;
    headers[name] = value;
  }
  if (seen.size > 32 || bytes > 8192) return { field: 'headers', text: TEXT_HEADER_LIMIT };
  return { headers };
}

export function headers_text(headers: Record<string, string> | undefined): string {
  return Object.entries(headers ?? {})
    .map(([name, value]) => `${name}: ${value}`)
    .join('\n');
}

// Whether two addresses share their origin (a stored key is offered for removal only then).
export function same_origin(a: string, b: string): boolean {
  try {
    return new URL(a).origin === new URL(b).origin;
  } catch {
    return false;
  }
}
