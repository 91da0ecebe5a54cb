// The Apify dialog's rules: the preset crawler's input, the input built from an actor's schema, the mapping
// proposed after a preview, and the runs started from the interface, kept per connection for the life of
// the page (a run goes on after its dialog closes).
import { writable } from 'svelte/store';
import type { ApifyMapping, JsonValue } from '../../../lib/records';

export const PRESET_ACTOR = 'apify/website-content-crawler';
export const TEXT_BAD_ADDRESS = '请输入有效的网页地址';
export const TEXT_INPUT_NOT_OBJECT = 'Actor 参数必须是 JSON 对象';

// The crawler's input from one web address: following links up to `pages` pages, or this page alone.
export function preset_input(address: string, follow: boolean, pages: number): { input: Record<string, JsonValue> } | { error: string } {
  let url: URL;
  try {
    url = new URL(address.trim());
  } catch {
    return { error: TEXT_BAD_ADDRESS };
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.username !== '' || url.password !== '') return { error: TEXT_BAD_ADDRESS };
  return {
    input: {
      startUrls: [{ url: url.href }],
      saveMarkdown: true,
      saveHtml: false,
      saveScreenshots: false,
      respectRobotsTxtFile: true,
      maxCrawlDepth: follow ? 20 : 0,
      maxCrawlPages: follow ? pages : 1,
    },
  };
}

export const pages_valid = (text: string): boolean => /^[1-9]\d*$/.test(text.trim());

export interface SchemaProperty {
  title?: string;
  description?: string;
  type?: string;
  editor?: string;
  default?: JsonValue;
  enum?: JsonValue[];
  isSecret?: boolean;
}

export const is_secret = (property: SchemaProperty): boolean => property.isSecret === true || property.editor === 'password';

// The input of a schema's defaults; secret and password fields are left out.
export function schema_defaults(properties: Record<string, SchemaProperty>): Record<string, JsonValue> {
  const input: Record<string, JsonValue> = {};
  for (const [key, property] of Object.entries(properties)) {
    if (is_secret(property) || property.default === undefined) continue;
    input[key] = property.default;
  }
  return input;
}

// Raw JSON parameters: an object, or the refusal.
export function parse_input(text: string): { input: Record<string, JsonValue> } | { error: string } {
  try {
    const value = JSON.parse(text) as JsonValue;
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return { error: TEXT_INPUT_NOT_OBJECT };
    return { input: value };
  } catch {
    return { error: TEXT_INPUT_NOT_OBJECT };
  }
}

// Whether the saved input holds keys outside the schema (it is then edited as raw JSON).
export const outside_schema = (input: JsonValue | undefined, properties: Record<string, SchemaProperty>): boolean =>
  input !== null && typeof input === 'object' && !Array.isArray(input) && Object.keys(input).some((key) => !Object.hasOwn(properties, key));

// The mapping proposed after a preview: the first field present of each list.
export function propose_mapping(fields: readonly string[]): ApifyMapping {
  const first = (candidates: string[]) => candidates.find((candidate) => fields.includes(candidate)) ?? null;
  const content = first(['/markdown', '/text', '/content', '/description']);
  return {
    title: first(['/title', '/name', '/metadata/title']),
    url: first(['/url', '/link', '/sourceUrl']),
    id: first(['/id', '/placeId']),
    content: content ? [content] : [],
  };
}

export const EMPTY_MAPPING: ApifyMapping = { title: null, url: null, id: null, content: [] };

export type RunPhase =
  | 'starting'
  | 'running'
  | 'cancelling'
  | 'loading-preview'
  | 'preview'
  | 'preview-error'
  | 'importing'
  | 'import-error'
  | 'done'
  | 'failed'
  | 'aborted';

const BUSY_PHASES: readonly RunPhase[] = ['starting', 'running', 'cancelling', 'loading-preview', 'importing'];
export const run_busy = (phase: RunPhase): boolean => BUSY_PHASES.includes(phase);

// Statuses of an Apify run that are still going on; a run is polled while it has one.
export const ACTIVE_STATUSES = ['READY', 'RUNNING', 'TIMING-OUT', 'ABORTING'];

export interface ImportTotals {
  imported: number;
  updated: number;
  skipped: number;
  conflicts: number;
  empty: number;
}

export const no_totals = (): ImportTotals => ({ imported: 0, updated: 0, skipped: 0, conflicts: 0, empty: 0 });

export function add_totals(totals: ImportTotals, reply: Readonly<Record<string, unknown>>): ImportTotals {
  const n = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
  return {
    imported: totals.imported + n(reply.imported),
    updated: totals.updated + n(reply.updated),
    skipped: totals.skipped + n(reply.skipped),
    conflicts: totals.conflicts + n(reply.conflicts),
    empty: totals.empty + n(reply.empty),
  };
}

export interface ApifyRun {
  connection: string;
  actor: string;
  preset: boolean;
  run: string | null;
  phase: RunPhase;
  status: string;
  error: string;
  preview: { fields: [string, string][]; samples: string[]; total: number | null } | null;
  mapping: ApifyMapping;
  offset: number;
  totals: ImportTotals;
  directory: string;
}

// The runs started from the interface, by connection id.
export const apify_runs = writable<Record<string, ApifyRun>>({});

export function update_run(connection: string, patch: Partial<ApifyRun>): void {
  apify_runs.update((runs) => {
    const run = runs[connection];
    return run ? { ...runs, [connection]: { ...run, ...patch } } : runs;
  });
}

export function drop_run(connection: string): void {
  apify_runs.update((runs) => {
    const { [connection]: _dropped, ...rest } = runs;
    return rest;
  });
}
