// What the reader takes from its parent, checked before any of it is used: the init message and the document
// payload it carries. Anything of another form is refused whole.
import type { Block, Chunk, ListPlace, ReaderPayload, UnitRecord } from '../views/library/reading_levels/payload';
import type { Atom, Token } from '../views/library/reading_levels/tokens';
import { READER_LABELS, type InitMessage, type Palette, type ReaderLabels } from '../views/library/reading_levels/messages';

export const TEXT_BAD_DOCUMENT = '阅读器收到的文档格式不正确';

class Refused extends Error {
  constructor() {
    super(TEXT_BAD_DOCUMENT);
  }
}

type Json = Record<string, unknown>;

function object(value: unknown): Json {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Refused();
  return value as Json;
}

function text(value: unknown): string {
  if (typeof value !== 'string') throw new Refused();
  return value;
}

function index(value: unknown): number {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 0) throw new Refused();
  return value;
}

function array<T>(value: unknown, item: (value: unknown) => T): T[] {
  if (!Array.isArray(value)) throw new Refused();
  return value.map(item);
}

function optional_text(record: Json, key: string): string | undefined {
  return record[key] === undefined ? undefined : text(record[key]);
}

function token(value: unknown): Token {
  const record = object(value);
  const out: Token = {};
  if (record['t'] !== undefined) out.t = text(record['t']);
  else out.a = text(record['a']);
  const f = optional_text(record, 'f');
  if (f !== undefined) out.f = f;
  if (record['s'] !== undefined) {
    if (record['s'] !== 1) throw new Refused();
    out.s = 1;
  }
  if (record['m'] !== undefined) out.m = index(record['m']);
  if (record['k'] !== undefined) out.k = index(record['k']);
  return out;
}

function pair(value: unknown): [number, number] {
  const items = array(value, index);
  if (items.length !== 2 || items[0]! > items[1]!) throw new Refused();
  return [items[0]!, items[1]!];
}

function unit(value: unknown): UnitRecord {
  const record = object(value);
  const lad = object(record['lad']);
  const role = text(record['role']);
  if (role !== 'item' && role !== 'caption' && role !== 'p') throw new Refused();
  const model = text(lad['model']);
  if (model !== 'local' && model !== 'model') throw new Refused();
  const out: UnitRecord = {
    id: text(record['id']),
    role,
    toks: array(record['toks'], token),
    sents: array(record['sents'], pair),
    lad: {
      role: text(lad['role']),
      ev: array(lad['ev'], index),
      brief: array(lad['brief'], token),
      tn: index(lad['tn']),
      topic: array(lad['topic'], token),
      model,
      glue: text(lad['glue']),
    },
  };
  const list = optional_text(record, 'list');
  if (list !== undefined) out.list = list;
  return out;
}

function atom(value: unknown): Atom {
  const record = object(value);
  const kind = text(record['kind']);
  if (kind !== 'math' && kind !== 'inline') throw new Refused();
  return { kind, html: text(record['html']), text: text(record['text']), alt: text(record['alt']) };
}

function chunk(value: unknown): Chunk {
  const record = object(value);
  const lad = object(record['lad']);
  return {
    id: text(record['id']),
    title: text(record['title']),
    html: text(record['html']),
    num: text(record['num']),
    level: index(record['level']),
    units: array(record['units'], text),
    lad: { take: array(lad['take'], token), topic: array(lad['topic'], index) },
  };
}

function boolean(value: unknown): boolean {
  if (typeof value !== 'boolean') throw new Refused();
  return value;
}

function finite(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) throw new Refused();
  return value;
}

function place(value: unknown): ListPlace {
  const record = object(value);
  const out: ListPlace = { list: text(record['list']), ordered: boolean(record['ordered']), start: finite(record['start']), item: index(record['item']) };
  if (record['checked'] !== undefined) out.checked = boolean(record['checked']);
  return out;
}

function nested(record: Json): { nest?: ListPlace[] } {
  if (record['nest'] === undefined) return {};
  const nest = array(record['nest'], place);
  if (nest.length === 0) throw new Refused();
  return { nest };
}

function block(value: unknown): Block {
  const record = object(value);
  const k = text(record['k']);
  const chunk_key = text(record['chunk']);
  if (k === 'h') return { k, chunk: chunk_key };
  if (k === 'u') {
    const out: Block = { k, chunk: chunk_key, u: text(record['u']) };
    if (record['list'] !== undefined) {
      out.list = text(record['list']);
      out.ordered = boolean(record['ordered']);
      out.start = finite(record['start']);
    }
    return { ...out, ...nested(record) };
  }
  if (k === 'fig' || k === 'raw') {
    const html = text(record['html']);
    const id = text(record['id']);
    if (record['kind'] === undefined) return { k: 'raw', chunk: chunk_key, id, html, ...nested(record) };
    const kind = text(record['kind']);
    if (kind !== 'table' && kind !== 'figure') throw new Refused();
    const cap = optional_text(record, 'cap');
    return { k, chunk: chunk_key, id, html, kind, ...(cap !== undefined ? { cap } : {}), ...nested(record) };
  }
  throw new Refused();
}

function record_of<T>(value: unknown, item: (value: unknown) => T): Record<string, T> {
  const source = object(value);
  const out: Record<string, T> = Object.create(null) as Record<string, T>;
  for (const [key, entry] of Object.entries(source)) out[key] = item(entry);
  return out;
}

export function read_payload(value: unknown): ReaderPayload {
  const record = object(value);
  const meta = object(record['meta']);
  const lang = text(meta['lang']);
  if (lang !== 'zh' && lang !== 'en') throw new Refused();
  const payload: ReaderPayload = {
    meta: {
      id: text(meta['id']),
      title: text(meta['title']),
      authors: [],
      lang,
      langs: [lang],
      cjk: meta['cjk'] === true,
      source: { kind: 'markdown' },
      label: text(meta['label']),
    },
    units: record_of(record['units'], unit),
    atoms: record_of(record['atoms'], atom),
    chunks: array(record['chunks'], chunk),
    blocks: array(record['blocks'], block),
    bib: '',
    edges: [],
    alias: {},
    app: false,
  };
  for (const b of payload.blocks) {
    if (b.k === 'u' && !Object.hasOwn(payload.units, b.u)) throw new Refused();
  }
  return payload;
}

// A palette value is used only when the engine reads it as a colour or a font list.
function palette(value: unknown, supports: (property: string, value: string) => boolean): Partial<Palette> {
  const record = object(value);
  const out: Partial<Palette> = {};
  for (const key of ['surface', 'card', 'ink', 'ink_2', 'muted', 'line', 'line_2', 'accent'] as const) {
    const v = record[key];
    if (typeof v === 'string' && v.length < 200 && supports('color', v)) out[key] = v;
  }
  for (const key of ['sans', 'serif'] as const) {
    const v = record[key];
    if (typeof v === 'string' && v.length < 1000 && !/[;{}]/.test(v) && supports('font-family', v)) out[key] = v;
  }
  return out;
}

function labels(value: unknown): ReaderLabels {
  const record = value !== null && typeof value === 'object' ? (value as Json) : {};
  const out = { ...READER_LABELS } as ReaderLabels;
  for (const key of Object.keys(READER_LABELS) as (keyof ReaderLabels)[]) {
    const v = record[key];
    if (typeof v === 'string' && v.length < 1000) out[key] = v;
  }
  return out;
}

export interface Init {
  document: ReaderPayload;
  ui: string;
  controls_label: string;
  level: number;
  palette: Partial<Palette>;
  dark: boolean;
  labels: ReaderLabels;
}

const LANGUAGES = new Set(['zh', 'en', 'zh-Hant', 'ja', 'ko', 'es']);

export function read_init(value: unknown, supports: (property: string, value: string) => boolean): Init {
  const record = object(value) as Partial<Record<keyof InitMessage, unknown>>;
  if (record.type !== 'nuv-fold-init') throw new Refused();
  const level = record.level;
  if (typeof level !== 'number' || !Number.isInteger(level) || level < 0 || level > 4) throw new Refused();
  const ui = typeof record.ui === 'string' && LANGUAGES.has(record.ui) ? record.ui : 'en';
  return {
    document: read_payload(record.document),
    ui,
    controls_label: typeof record.controlsLabel === 'string' ? record.controlsLabel.slice(0, 200) : '',
    level,
    palette: palette(record.palette ?? {}, supports),
    dark: record.dark === true,
    labels: labels(record.labels),
  };
}
