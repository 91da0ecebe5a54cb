// The rules of the online-import dialogs that need no page: the platforms and their fields, a new
// connection's defaults, schedule and status labels, the status line of a connection, when a connection may
// be tested and saved, and the JSON Pointers (RFC 6901) of the API-source editor.
import type { ApiConfig, JsonValue, Platform, Source, SourceSchedule } from '../../../lib/records';

// The platforms in the order the section lists them, with their names.
export const PLATFORMS: readonly { platform: Platform; name: string }[] = [
  { platform: 'notion', name: 'Notion' },
  { platform: 'feishu', name: '飞书' },
  { platform: 'lark', name: 'Lark' },
  { platform: 'yuque', name: '语雀' },
  { platform: 'github', name: 'GitHub' },
  { platform: 'gitlab', name: 'GitLab' },
  { platform: 'dingtalk', name: '钉钉文档' },
  { platform: 'ima', name: '腾讯 ima' },
  { platform: 'rss', name: 'RSS / Atom' },
  { platform: 'api', name: 'API 请求' },
  { platform: 'apify', name: 'Apify' },
];

export const platform_name = (platform: Platform): string => PLATFORMS.find((entry) => entry.platform === platform)?.name ?? platform;

// A connection's name as shown: one still named after its platform in Chinese (the name it was given by
// default) reads in the interface's language, like the platform itself.
export function connection_name(source: Pick<Source, 'name' | 'connection'>, translate: (text: string) => string): string {
  return source.name === platform_name(source.connection.platform) ? translate(source.name) : source.name;
}

export const SCHEDULES: readonly { value: SourceSchedule; label: string }[] = [
  { value: 'manual', label: '仅手动' },
  { value: 'half_hourly', label: '每 30 分钟' },
  { value: 'hourly', label: '每小时' },
  { value: 'every_six_hours', label: '每 6 小时' },
  { value: 'every_twelve_hours', label: '每 12 小时' },
  { value: 'daily', label: '每天' },
];

export const schedule_label = (schedule: string): string => SCHEDULES.find((entry) => entry.value === schedule)?.label ?? schedule;

const STATUS_LABELS: Readonly<Record<string, string>> = {
  running: '正在同步',
  success: '同步完成',
  failed: '同步失败',
  partial: '部分完成',
  canceled: '已取消',
  interrupted: '已中断',
};

// A sync status's label; a status this interface does not know is shown as it comes.
export const status_label = (status: string): string => STATUS_LABELS[status] ?? status;

export const SECRET_KEPT = '留空保留已有凭据';

export interface PlatformFields {
  // The connection's address field, with its label, or null.
  address: string | null;
  // The App ID / Client ID field's label, or null.
  app_id: string | null;
  // The label of the secret, or null when the platform takes none.
  secret: string | null;
  hint: string | null;
  // Whether the address is fixed once the connection is saved.
  address_fixed: boolean;
}

export function platform_fields(platform: Platform): PlatformFields {
  switch (platform) {
    case 'feishu':
    case 'lark':
      return { address: '云盘文件夹链接或标识', app_id: 'App ID', secret: 'App Secret', hint: null, address_fixed: false };
    case 'notion':
      return { address: null, app_id: null, secret: 'API Token', hint: '创建 Notion 内部集成，开启读取内容，并在需要导入的页面中添加该连接。', address_fixed: false };
    case 'yuque':
      return { address: null, app_id: null, secret: 'API Token', hint: '在语雀的账号设置中创建 API Token，确保该账号可以读取要导入的知识库。', address_fixed: false };
    case 'github':
      return { address: 'GitHub 仓库链接', app_id: null, secret: '访问令牌（选填）', hint: '公开仓库可直接连接。私有仓库需要拥有该仓库 Contents 读取权限的令牌。', address_fixed: true };
    case 'gitlab':
      return { address: 'GitLab 项目链接', app_id: null, secret: '访问令牌（选填）', hint: '公开项目可直接连接。私有项目需要有 read_api 权限的访问令牌。', address_fixed: true };
    case 'dingtalk':
      return { address: '操作人 Union ID', app_id: 'Client ID', secret: 'Client Secret', hint: '使用企业内部应用凭据和有权访问目标知识库的操作人 Union ID。', address_fixed: false };
    case 'ima':
      return { address: null, app_id: 'Client ID', secret: 'API Key', hint: '在腾讯 ima 开放接口中获取 Client ID 和 API Key。', address_fixed: false };
    case 'rss':
      return { address: '订阅地址', app_id: null, secret: null, hint: '填入站点提供的 RSS 或 Atom 订阅地址。', address_fixed: false };
    case 'api':
      return { address: null, app_id: null, secret: 'API 鉴权值', hint: null, address_fixed: false };
    case 'apify':
      return { address: null, app_id: null, secret: null, hint: null, address_fixed: false };
  }
}

// The platforms' own settings pages, opened with "打开平台设置".
export const SETTINGS_PAGES: Partial<Record<Platform, string>> = {
  notion: 'https://www.notion.so/profile/integrations',
  yuque: 'https://www.yuque.com/settings/tokens',
  github: 'https://github.com/settings/personal-access-tokens',
  gitlab: 'https://gitlab.com/-/user_settings/personal_access_tokens',
  dingtalk: 'https://open-dev.dingtalk.com/',
  ima: 'https://ima.qq.com/',
};

export function new_api_config(): ApiConfig {
  return {
    request: { method: 'GET', url: '', query: [], headers: [], secret_header: '', body: null, allow_lan: false },
    records_path: '',
    fields: [],
    dedup_field: null,
    cleanup: null,
  };
}

// A new connection of a platform, before the user fills anything in; Feishu and Lark connections are
// named after their platform, in the interface's language.
export function new_source(platform: Platform, translate: (text: string) => string = (text) => text): Source {
  const source: Source = {
    id: '',
    name: platform === 'feishu' || platform === 'lark' ? translate(platform_name(platform)) : '',
    connection: { platform, drive: false, user_access: false, app_id: '', address: '' },
    resources: [],
    directory: '',
    schedule: 'manual',
    daily_time: '09:00',
    paused: false,
  };
  if (platform === 'api') source.api = new_api_config();
  return source;
}

// The placeholder of a secret field: a saved connection keeps its stored secret when the field is left
// empty, and the stored secret itself is never shown.
export function secret_placeholder(saved: boolean, fallback = ''): string {
  return saved ? SECRET_KEPT : fallback;
}

// The secret to send: null when none is typed (a saved connection keeps its own).
export const secret_to_send = (typed: string): string | null => (typed === '' ? null : typed);

export interface Run {
  started?: number | null;
  finished?: number | null;
  result?: {
    status: string;
    imported?: number;
    updated?: number;
    skipped?: number;
    conflicts?: number;
    failed?: number;
    issues?: { title?: string | null; reason: string }[];
  } | null;
}

export interface Listed {
  source: Source;
  last?: Run | null;
  next_at?: number | null;
  running?: boolean;
  pending?: number | null;
}

// A time of a reply (seconds since 1970) as short local date and time; "—" when there is none.
export function format_time(seconds: number | null | undefined, locale: string): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '—';
  return new Date(seconds * 1000).toLocaleString(locale, { dateStyle: 'short', timeStyle: 'short' });
}

// One text of a status line, translated by the caller with its values.
export interface Text {
  key: string;
  values?: Record<string, unknown>;
}

export function counts_text(result: NonNullable<Run['result']>): Text {
  return {
    key: '新增 {value0} · 更新 {value1} · 跳过 {value2} · 冲突 {value3} · 失败 {value4}',
    values: {
      value0: result.imported ?? 0,
      value1: result.updated ?? 0,
      value2: result.skipped ?? 0,
      value3: result.conflicts ?? 0,
      value4: result.failed ?? 0,
    },
  };
}

// The status line of a listed connection: without resources what is missing; else the last run's status
// (or "尚未同步"), its end time, and the next run's time, joined by " · ".
export function status_line(entry: Listed, locale: string, translate: (key: string) => string): string {
  const source = entry.source;
  if (source.resources.length === 0) return translate(source.connection.drive ? '未选择文件夹' : '未选择知识库或页面');
  const status = entry.running ? 'running' : entry.last?.result?.status;
  const parts = [translate(status ? status_label(status) : '尚未同步')];
  if (entry.last?.finished) parts.push(format_time(entry.last.finished, locale));
  if (entry.next_at) parts.push(translate('下次同步') + ' ' + format_time(entry.next_at, locale));
  return parts.join(' · ');
}

// The connections whose last run finished since the previous listing (`seen` keeps each one's last end
// time). The first listing only records what it finds.
export function newly_finished(seen: Map<string, number | null>, sources: readonly Listed[], first: boolean): Listed[] {
  const found: Listed[] = [];
  for (const entry of sources) {
    const id = entry.source.id;
    const finished = entry.last?.finished ?? null;
    const known = seen.has(id);
    const before = seen.get(id);
    seen.set(id, finished);
    if (first || finished === null || (known && before === finished)) continue;
    found.push(entry);
  }
  return found;
}

// The reasons of a last run that ask the user to act; shown on the connection.
export const PROMPT_REASONS = ['请重新授权飞书账号', '请重新授权 Lark 账号', '飞书本月的 API 调用额度已用完。', 'Lark 本月的 API 调用额度已用完。'];

export function prompt_of(entry: Listed): string | null {
  return entry.last?.result?.issues?.find((issue) => PROMPT_REASONS.includes(issue.reason))?.reason ?? null;
}

export function can_retry(entry: Listed): boolean {
  return entry.source.resources.length > 0 && ((entry.last?.result?.failed ?? 0) > 0 || (entry.pending ?? 0) > 0);
}

// A connection's folder as shown: its own, or the default under the documents folder of the list reply.
export function destination_of(source: Source, documents: string | null): string {
  if (source.directory) return source.directory;
  if (!documents) return '';
  return `${documents.replace(/[\\/]+$/, '')}/nuv-davo/data-sources/${source.connection.platform}/`;
}

// "测试连接" / "浏览分支": enabled once what the browse needs is filled in.
export function can_test(source: Source, secret: string): boolean {
  const platform = source.connection.platform;
  if (['rss', 'github', 'gitlab', 'dingtalk'].includes(platform) && source.connection.address.trim() === '') return false;
  if ((platform === 'dingtalk' || platform === 'ima') && source.connection.app_id.trim() === '') return false;
  if (!['rss', 'github', 'gitlab'].includes(platform) && secret === '' && source.id === '') return false;
  return true;
}

export interface SaveState {
  source: Source;
  processing: boolean;
  logging_in: boolean;
  browser: boolean;
  authorized: boolean;
  browsed: boolean;
  api_valid: boolean;
}

export function save_label(state: SaveState): string {
  const platform = state.source.connection.platform;
  if ((platform === 'feishu' || platform === 'lark') && state.authorized && state.source.resources.length === 0) return '保存连接';
  if (state.source.id !== '' && state.source.resources.length > 0) return '保存';
  return '保存并导入';
}

export function can_save(state: SaveState): boolean {
  const { source } = state;
  const platform = source.connection.platform;
  const lark_like = platform === 'feishu' || platform === 'lark';
  if (state.processing || state.logging_in) return false;
  if (source.name.trim() === '') return false;
  if (source.schedule === 'daily' && source.daily_time === '') return false;
  if (lark_like && (state.browser || !state.authorized)) return false;
  if (platform === 'api') return state.api_valid;
  if (lark_like && state.authorized) return true;
  return source.resources.length > 0 && (state.browsed || source.id !== '');
}

// A GitHub or GitLab address as a connection name: the last two parts (GitHub) or the last part (GitLab),
// less a trailing ".git".
export function repository_name(platform: Platform, address: string): string {
  const parts = address
    .replace(/#.*$/, '')
    .replace(/[?].*$/, '')
    .replace(/\/+$/, '')
    .replace(/\.git$/, '')
    .split('/')
    .filter(Boolean);
  const take = platform === 'github' ? 2 : 1;
  return parts.length >= take + 1 ? parts.slice(-take).join('/') : '';
}

// --- JSON Pointers ------------------------------------------------------------------------------------------

export const escape_pointer_part = (part: string): string => part.replace(/~/g, '~0').replace(/\//g, '~1');
export const unescape_pointer_part = (part: string): string => part.replace(/~1/g, '/').replace(/~0/g, '~');

export function pointer_of(parts: readonly string[]): string {
  return parts.map((part) => `/${escape_pointer_part(part)}`).join('');
}

export function pointer_parts(pointer: string): string[] {
  if (pointer === '') return [];
  return pointer.slice(1).split('/').map(unescape_pointer_part);
}

// A pointer as shown: its parts joined by " › "; the empty pointer is the whole value (`whole`).
export function pointer_display(pointer: string, whole: string): Text {
  return pointer === '' ? { key: whole } : { key: pointer_parts(pointer).join(' › ') };
}

export function value_at(value: JsonValue, pointer: string): JsonValue | undefined {
  let here: JsonValue | undefined = value;
  for (const part of pointer_parts(pointer)) {
    if (Array.isArray(here)) {
      if (!/^(0|[1-9]\d*)$/.test(part)) return undefined;
      here = here[Number(part)];
    } else if (here !== null && typeof here === 'object') {
      here = Object.hasOwn(here, part) ? (here as Record<string, JsonValue>)[part] : undefined;
    } else {
      return undefined;
    }
    if (here === undefined) return undefined;
  }
  return here;
}

// The pointers of every array in a sample, searched through objects (not inside arrays), in document order.
export function array_pointers(value: JsonValue, base = ''): string[] {
  const found: string[] = [];
  if (Array.isArray(value)) {
    found.push(base);
  } else if (value !== null && typeof value === 'object') {
    for (const [key, child] of Object.entries(value)) found.push(...array_pointers(child, `${base}/${escape_pointer_part(key)}`));
  }
  return found;
}

// The records at a location: the array's elements, or the value itself as one record.
export function records_at(sample: JsonValue, pointer: string): JsonValue[] {
  const value = value_at(sample, pointer);
  if (value === undefined) return [];
  return Array.isArray(value) ? value : [value];
}

// The pointers of the leaf values of records (objects are walked; arrays and scalars are leaves), in first
// appearance.
export function leaf_pointers(records: readonly JsonValue[]): string[] {
  const found = new Set<string>();
  const walk = (value: JsonValue, base: string) => {
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
      for (const [key, child] of Object.entries(value)) walk(child, `${base}/${escape_pointer_part(key)}`);
    } else {
      found.add(base);
    }
  };
  for (const record of records) walk(record, '');
  return [...found];
}

// The record locations offered: the whole response, every array of the sample, and the current one.
export function location_choices(sample: JsonValue, current: string): string[] {
  const choices = ['', ...array_pointers(sample).filter((pointer) => pointer !== '')];
  if (!choices.includes(current)) choices.push(current);
  return choices;
}

// The location to use for a sample: the current one while it is present, else the first array found (or
// the whole response).
export function settle_location(sample: JsonValue, current: string, has_fields: boolean): string {
  const arrays = array_pointers(sample);
  if (!has_fields && current === '' && arrays.length) return arrays[0]!;
  if (value_at(sample, current) !== undefined) return current;
  return arrays[0] ?? '';
}

// A POST body: empty (sent as null) or valid JSON.
export function body_valid(body: string): boolean {
  if (body.trim() === '') return true;
  try {
    JSON.parse(body);
    return true;
  } catch {
    return false;
  }
}

export function request_ready(config: ApiConfig, body: string): boolean {
  const request = config.request;
  if (request.url.trim() === '') return false;
  if (request.method === 'POST' && !body_valid(body)) return false;
  return [...request.query, ...request.headers].every(([name]) => name.trim() !== '');
}

export function api_valid(config: ApiConfig, sampled: boolean): boolean {
  if (!sampled || config.fields.length === 0) return false;
  return !config.cleanup || config.cleanup.model !== '';
}

// The `Source` to save: a copy with the name trimmed and the chosen resources.
export function source_to_save(source: Source, resources: readonly string[]): Source {
  const copy = JSON.parse(JSON.stringify(source)) as Source;
  copy.name = copy.name.trim();
  copy.resources = [...resources];
  if (copy.connection.platform !== 'api') delete copy.api;
  return copy;
}

// An error text of the service as shown: without a leading "Error: ".
export const shown_error = (text: string): string => (text.startsWith('Error: ') ? text.slice(7) : text);
