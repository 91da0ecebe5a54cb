// The descriptions the service gives of the runtime parameters and of MinerU: read defensively, since their
// content is the service's, and used to draw the forms (never a list of our own).
import type { MineruConfig, MineruProvider, RuntimeSettings } from '../../lib/records';

export const TEXT_RUNTIME_UNREADABLE = '无法读取运行参数';

export interface RuntimeField {
  key: string;
  group: string;
  advanced: boolean;
  label: string;
  unit: string;
  help: string;
  min: number | null;
  max: number | null;
}

export interface RuntimeSchema {
  defaults: Record<string, number | boolean>;
  fields: RuntimeField[];
  // Memory budget in bytes, memory per task in bytes, most tasks at once.
  resources: [number, number, number] | null;
}

function as_object(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function parse_text(value: unknown): unknown {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value);
  } catch {
    return null;
  }
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const number_or_null = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

// A text is read as JSON, an object used as it comes; without "defaults" and "fields" there is no form.
export function read_runtime_schema(reply: unknown): RuntimeSchema | null {
  const root = as_object(parse_text(reply));
  const defaults = as_object(root?.['defaults']);
  const fields = root?.['fields'];
  if (!root || !defaults || !Array.isArray(fields)) return null;
  const kept: Record<string, number | boolean> = {};
  for (const [key, value] of Object.entries(defaults)) if (typeof value === 'number' || typeof value === 'boolean') kept[key] = value;
  const read_fields: RuntimeField[] = [];
  for (const item of fields) {
    const field = as_object(item);
    if (!field || typeof field['key'] !== 'string') continue;
    read_fields.push({
      key: field['key'],
      group: text(field['group']),
      advanced: field['advanced'] === true,
      label: text(field['label']) || field['key'],
      unit: text(field['unit']),
      help: text(field['help']),
      min: number_or_null(field['min']),
      max: number_or_null(field['max']),
    });
  }
  const resources = root['resources'];
  const triple =
    Array.isArray(resources) && resources.length >= 3 && resources.slice(0, 3).every((n) => typeof n === 'number')
      ? ([resources[0], resources[1], resources[2]] as [number, number, number])
      : null;
  return { defaults: kept, fields: read_fields, resources: triple };
}

export function fields_of(schema: RuntimeSchema, group: string): { plain: RuntimeField[]; advanced: RuntimeField[] } {
  const mine = schema.fields.filter((field) => field.group === group);
  return { plain: mine.filter((f) => !f.advanced), advanced: mine.filter((f) => f.advanced) };
}

// The defaults fill every parameter the record does not hold.
export function fill_runtime(runtime: RuntimeSettings, schema: RuntimeSchema): void {
  const target = runtime as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(schema.defaults)) if (!(key in target)) target[key] = value;
}

// Puts the group's defaults back.
export function reset_runtime_group(runtime: RuntimeSettings, schema: RuntimeSchema, group: string): void {
  const target = runtime as unknown as Record<string, unknown>;
  for (const field of schema.fields) {
    if (field.group === group && field.key in schema.defaults) target[field.key] = schema.defaults[field.key];
  }
}

export const mib = (bytes: number) => Math.round(bytes / (1024 * 1024));

export interface MineruSchema {
  defaults: Partial<MineruConfig>;
  keys: Partial<Record<MineruProvider, boolean>>;
  endpoints: Partial<Record<MineruProvider, string>>;
}

export function read_mineru_schema(reply: unknown): MineruSchema | null {
  const root = as_object(parse_text(reply));
  if (!root) return null;
  const defaults = as_object(root['defaults']) ?? {};
  const keys: Partial<Record<MineruProvider, boolean>> = {};
  for (const [provider, stored] of Object.entries(as_object(root['keys']) ?? {})) {
    if (typeof stored === 'boolean') keys[provider as MineruProvider] = stored;
  }
  const endpoints: Partial<Record<MineruProvider, string>> = {};
  for (const [provider, url] of Object.entries(as_object(root['endpoints']) ?? {})) {
    if (typeof url === 'string') endpoints[provider as MineruProvider] = url;
  }
  return { defaults: defaults as Partial<MineruConfig>, keys, endpoints };
}

// Every key the configuration lacks comes from the description's defaults.
export function fill_mineru(config: MineruConfig, schema: MineruSchema): void {
  const target = config as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(schema.defaults)) if (!(key in target)) target[key] = value;
}
