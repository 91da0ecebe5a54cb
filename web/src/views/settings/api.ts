// The web and API access panel's reading of the service's free replies.
export interface ApiStatus {
  host: string;
  port: number;
  enabled: boolean;
  running: boolean;
  web_enabled: boolean;
  web_running: boolean;
  autostart: boolean;
  web_access_code_required: boolean;
  local_url: string;
  lan_urls: string[];
  last_error: string | null;
}

export interface ApiKey {
  id: string;
  name: string;
  prefix: string;
  created_at: unknown;
  copyable: boolean;
  scope: { type: 'all' } | { type: 'folders'; paths: string[] };
}

const obj = (v: unknown) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const str = (v: unknown) => (typeof v === 'string' ? v : '');

export const DEFAULT_PORT = 24681;

export function read_status(reply: unknown): ApiStatus {
  const r = obj(reply);
  return {
    host: str(r['host']),
    port: typeof r['port'] === 'number' ? r['port'] : DEFAULT_PORT,
    enabled: r['enabled'] === true,
    running: r['running'] === true,
    web_enabled: r['web_enabled'] === true,
    web_running: r['web_running'] === true,
    autostart: r['autostart'] === true,
    web_access_code_required: r['web_access_code_required'] === true,
    local_url: str(r['local_url']),
    lan_urls: Array.isArray(r['lan_urls']) ? r['lan_urls'].filter((u): u is string => typeof u === 'string') : [],
    last_error: typeof r['last_error'] === 'string' && r['last_error'] !== '' ? r['last_error'] : null,
  };
}

export function read_keys(reply: unknown): ApiKey[] {
  const list = Array.isArray(reply) ? reply : Array.isArray(obj(reply)['keys']) ? (obj(reply)['keys'] as unknown[]) : [];
  return list.map((item) => {
    const k = obj(item);
    const scope = obj(k['scope']);
    return {
      id: str(k['id']),
      name: str(k['name']),
      prefix: str(k['prefix']),
      created_at: k['created_at'],
      copyable: k['copyable'] === true,
      scope: scope['type'] === 'folders' && Array.isArray(scope['paths'])
        ? { type: 'folders', paths: scope['paths'].filter((p): p is string => typeof p === 'string') }
        : { type: 'all' },
    };
  });
}

export function service_state(enabled: boolean, running: boolean): string {
  if (running) return '运行中';
  return enabled ? '已启用，未运行' : '已关闭';
}

// A whole port from 1 to 65535, or null.
export function valid_port(text: string): number | null {
  if (!/^\d+$/.test(text.trim())) return null;
  const port = Number(text.trim());
  return port >= 1 && port <= 65535 ? port : null;
}

export function mcp_config(address: string, key: string): string {
  return JSON.stringify({ mcpServers: { 'nuv-davo': { type: 'http', url: `${address}/mcp`, headers: { Authorization: `Bearer ${key}` } } } }, null, 2);
}

export function example_request(local_url: string, query: string): string {
  const base = local_url || `http://127.0.0.1:${DEFAULT_PORT}`;
  return [
    `curl -X POST ${base}/v1/search \\`,
    `  -H "Authorization: Bearer <API_KEY>" \\`,
    `  -H "Content-Type: application/json" \\`,
    `  -d '${JSON.stringify({ query, mode: 'deep', limit: 10 })}'`,
  ].join('\n');
}

export function key_from(reply: unknown): string {
  return typeof reply === 'string' ? reply : str(obj(reply)['key']);
}

export function code_from(reply: unknown): string {
  return typeof reply === 'string' ? reply : str(obj(reply)['code']);
}
