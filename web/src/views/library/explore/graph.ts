// The explore mode's graph state and the rules it follows: the graph of a folder's overview or of one
// document's links, the edges shown at a strength (the main edges of a large overview), a reload that keeps
// what it can, the back history, the document search, related documents, the status line and the colours.
import type { ExploreDocument, ExploreEdge, ExploreGraph } from '../../../lib/records';

// The layout that made a graph's positions; positions of another version are laid out again.
export const LAYOUT_VERSION = 7;
export const HISTORY_LIMIT = 20;
// An overview of more documents shows only its main edges.
export const MAIN_EDGE_NODES = 40;
export const DEFAULT_STRENGTH = 0.08;
export const STRENGTH_MAX = 0.8;
export const STRENGTH_STEP = 0.02;
export const SEARCH_LIMIT = 12;
export const SEARCH_MAX_LENGTH = 200;
export const EXCERPT_LENGTH = 1800;

export interface GraphNode extends ExploreDocument {
  x: number;
  y: number;
}

export interface Viewport {
  x: number;
  y: number;
  scale: number;
  angle: number;
}

export interface GraphState {
  nodes: GraphNode[];
  edges: ExploreEdge[];
  // The document of a local view; null for the overview.
  center: number | null;
  selected: number | null;
  viewport: Viewport;
  layout_ready: boolean;
  layout_version: number;
}

export const default_viewport = (): Viewport => ({ x: 0.5, y: 0.5, scale: 1, angle: 0 });

export function empty_graph(): GraphState {
  return { nodes: [], edges: [], center: null, selected: null, viewport: default_viewport(), layout_ready: false, layout_version: 0 };
}

// A deep enough copy for the history: nodes and the viewport are copied, records are shared (never changed).
export function copy_graph(graph: GraphState): GraphState {
  return { ...graph, nodes: graph.nodes.map((n) => ({ ...n })), edges: [...graph.edges], viewport: { ...graph.viewport } };
}

// An edge's score; a score the service could not write as a number counts as none.
export const score_of = (edge: ExploreEdge): number => edge.score ?? 0;

// The start of the layout: document i on the spiral at angle i·π·(3 − √5), radius 10·√(i + 1).
export function spiral(i: number): { x: number; y: number } {
  const angle = i * Math.PI * (3 - Math.sqrt(5));
  const radius = 10 * Math.sqrt(i + 1);
  return { x: radius * Math.cos(angle), y: radius * Math.sin(angle) };
}

// The graph of the overview (center null) or of one document's links.
export function build_graph(overview: Pick<ExploreGraph, 'documents' | 'edges'>, center: number | null): GraphState {
  let edges = overview.edges;
  let documents = overview.documents;
  if (center !== null) {
    edges = edges.filter((e) => e.source === center || e.target === center);
    const ends = new Set<number>([center]);
    for (const e of edges) {
      ends.add(e.source);
      ends.add(e.target);
    }
    documents = documents.filter((d) => ends.has(d.id));
  }
  const ids = new Set(documents.map((d) => d.id));
  edges = edges.filter((e) => ids.has(e.source) && ids.has(e.target) && e.source !== e.target);
  // A lone document takes no layout: it stands in the middle of the box the camera frames.
  const lone = documents.length === 1;
  return {
    nodes: documents.map((d, i) => ({ ...d, ...(lone ? { x: 0, y: 0 } : spiral(i)) })),
    edges,
    center,
    selected: center,
    viewport: default_viewport(),
    layout_ready: false,
    layout_version: 0,
  };
}

function by_score(a: ExploreEdge, b: ExploreEdge): number {
  return score_of(b) - score_of(a) || a.source - b.source || a.target - b.target;
}

// The main edges of sorted edges: those that join two documents not yet connected (a spanning forest), and
// those whose two documents are each among the other's first two neighbours.
export function main_edges(sorted: readonly ExploreEdge[]): ExploreEdge[] {
  const parent = new Map<number, number>();
  const find = (x: number): number => {
    let root = x;
    while (parent.has(root) && parent.get(root) !== root) root = parent.get(root)!;
    // Path halving keeps later look-ups short.
    let at = x;
    while (at !== root) {
      const next = parent.get(at)!;
      parent.set(at, root);
      at = next;
    }
    return root;
  };
  const first_two = new Map<number, number[]>();
  const note = (a: number, b: number) => {
    const list = first_two.get(a) ?? [];
    if (list.length < 2 && !list.includes(b)) list.push(b);
    first_two.set(a, list);
  };
  for (const e of sorted) {
    note(e.source, e.target);
    note(e.target, e.source);
  }
  const kept: ExploreEdge[] = [];
  for (const e of sorted) {
    const a = find(e.source);
    const b = find(e.target);
    if (a !== b) {
      parent.set(a, b);
      kept.push(e);
    } else if (first_two.get(e.source)!.includes(e.target) && first_two.get(e.target)!.includes(e.source)) {
      kept.push(e);
    }
  }
  return kept;
}

// Whether a graph is an overview large enough to show only its main edges.
export const shows_main_edges = (graph: GraphState): boolean => graph.center === null && graph.nodes.length > MAIN_EDGE_NODES;

// The edges shown at a strength: in a local view all at or above it; in the overview sorted by score (then
// source, then target), only the main ones when the graph has more than 40 documents.
export function shown_edges(graph: GraphState, strength: number): ExploreEdge[] {
  const kept = graph.edges.filter((e) => score_of(e) >= strength);
  if (graph.center !== null) return kept;
  kept.sort(by_score);
  return shows_main_edges(graph) ? main_edges(kept) : kept;
}

// An edge's key, the same for either direction.
export const edge_key = (e: ExploreEdge): string => (e.source < e.target ? `${e.source}-${e.target}` : `${e.target}-${e.source}`);

// The edges the renderer draws, by key: the shown edges (at the strength; in a large overview the main ones)
// and the edges of the focused document (hovered or selected) at or above the strength. Nothing else is
// handed to the renderer, so that an edge that can never be seen costs no drawing.
export function drawn_edges(shown: readonly ExploreEdge[], of_focus: readonly ExploreEdge[], strength: number): Map<string, ExploreEdge> {
  const drawn = new Map<string, ExploreEdge>();
  for (const e of shown) if (!drawn.has(edge_key(e))) drawn.set(edge_key(e), e);
  for (const e of of_focus) if (score_of(e) >= strength && !drawn.has(edge_key(e))) drawn.set(edge_key(e), e);
  return drawn;
}

// A reload's graph: the reply's overview (around the previous center while that document is there), every
// document that was there before at its previous position, the layout ready only when it was and every
// document kept its position, the layout version and viewport kept, the selection kept while its document
// is there.
export function reloaded_graph(previous: GraphState, reply: ExploreGraph): GraphState {
  const has = (id: number | null) => id !== null && reply.documents.some((d) => d.id === id);
  const center = has(previous.center) ? previous.center : null;
  const next = build_graph(reply, center);
  const before = new Map(previous.nodes.map((n) => [n.id, n]));
  let all_kept = true;
  next.nodes = next.nodes.map((n) => {
    const old = before.get(n.id);
    if (!old) {
      all_kept = false;
      return n;
    }
    return { ...n, x: old.x, y: old.y };
  });
  return {
    ...next,
    selected: has(previous.selected) && next.nodes.some((n) => n.id === previous.selected) ? previous.selected : null,
    viewport: { ...previous.viewport },
    layout_ready: previous.layout_ready && all_kept,
    layout_version: previous.layout_version,
  };
}

export interface GraphSession {
  initialized: boolean;
  version: number;
  graph: GraphState;
  history: GraphState[];
  overview: ExploreGraph | null;
}

// A session after a load's graph reply: unchanged while it is initialized and the reply's version is its own;
// else the reply's overview built again around what is shown now (`current`), the history emptied.
// `updated` tells that a graph that had documents was replaced (the view says so).
export function applied_reply(session: GraphSession, current: GraphState, reply: ExploreGraph): GraphSession & { updated: boolean } {
  if (session.initialized && session.version === reply.version) {
    // Field by field: the session may be a class whose fields are accessors.
    const { initialized, version, graph, history, overview } = session;
    return { initialized, version, graph, history, overview, updated: false };
  }
  return {
    initialized: true,
    version: reply.version,
    graph: reloaded_graph(current, reply),
    history: [],
    overview: reply,
    updated: session.graph.nodes.length > 0,
  };
}

// The history with the state pushed, the oldest dropped beyond 20.
export function pushed(history: readonly GraphState[], state: GraphState): GraphState[] {
  const next = [...history, copy_graph(state)];
  return next.length > HISTORY_LIMIT ? next.slice(next.length - HISTORY_LIMIT) : next;
}

// The overview's documents whose name holds the search text (trimmed, without case), at most 12.
export function search_documents(documents: readonly ExploreDocument[], text: string): ExploreDocument[] {
  const wanted = text.trim().toLocaleLowerCase();
  if (!wanted) return [];
  const out: ExploreDocument[] = [];
  for (const d of documents) {
    if (d.name.toLocaleLowerCase().includes(wanted)) out.push(d);
    if (out.length === SEARCH_LIMIT) break;
  }
  return out;
}

export interface Related {
  edge: ExploreEdge;
  document: ExploreDocument;
  terms: string;
}

// The related documents of a document: its edges at or above the strength, highest score first, each with
// the other document and its first three terms.
export function related_documents(graph: GraphState, id: number, strength: number, known: readonly ExploreDocument[] = []): Related[] {
  const documents = new Map<number, ExploreDocument>();
  for (const d of known) documents.set(d.id, d);
  for (const n of graph.nodes) documents.set(n.id, n);
  return graph.edges
    .filter((e) => (e.source === id || e.target === id) && score_of(e) >= strength)
    .sort(by_score)
    .flatMap((edge) => {
      const document = documents.get(edge.source === id ? edge.target : edge.source);
      return document ? [{ edge, document, terms: edge.terms.slice(0, 3).join(' · ') }] : [];
    });
}

export interface StatusLine {
  key: string;
  values?: Record<string, unknown>;
}

// The status line's first part once loaded.
export function status_counts(graph: GraphState, shown: number): StatusLine {
  if (graph.center !== null) return { key: '局部关系' };
  const values = { value0: graph.nodes.length, value1: shown };
  return shows_main_edges(graph) ? { key: '{value0} 个文档 · {value1} 条主要关联', values } : { key: '{value0} 个文档 · {value1} 条关联', values };
}

// Its second part, from the overview reply's flags.
export function status_note(flags: { indexing: boolean; partial: boolean } | null): string {
  if (flags?.indexing) return '正在索引，结果可能不完整';
  if (flags?.partial) return '部分文件未能索引';
  return '内容相似';
}

// --- drawing ---------------------------------------------------------------------------------------------

// A document's size from its degree.
export const node_size = (degree: number): number => Math.min(7, 5 + 0.4 * Math.log2(1 + degree));

export const PALETTE_LIGHT = ['#9180C5', '#6E92C4', '#61A5A2', '#8AA768', '#C39A61', '#C47D95', '#9B86AF'] as const;
export const PALETTE_DARK = ['#A89ADD', '#7AA5DA', '#70B9B7', '#A5BE83', '#D3AC75', '#D68C9F', '#AF9CC2'] as const;
export const FOCUS_EDGE_COLOUR = '#8573d6';

// A document's colour, from its folder (the path with "\" read as "/", up to the last "/").
export function colour_of(path: string, dark: boolean): string {
  const normal = path.replace(/\\/g, '/');
  const folder = normal.slice(0, Math.max(0, normal.lastIndexOf('/')));
  let h = 0;
  for (let i = 0; i < folder.length; i += 1) h = (Math.imul(h, 31) + folder.charCodeAt(i)) | 0;
  const palette = dark ? PALETTE_DARK : PALETTE_LIGHT;
  return palette[(h >>> 0) % palette.length]!;
}

export const BOX_WIDTH = 2.6;
export const BOX_HEIGHT = 1.55;

export interface Bounds {
  min_x: number;
  max_x: number;
  min_y: number;
  max_y: number;
}

// The bounding box of positions, leaving out the outer 2.5 % on each side when there are more than 40.
export function trimmed_bounds(xs: ArrayLike<number>, ys: ArrayLike<number>): Bounds {
  const n = xs.length;
  if (n === 0) return { min_x: 0, max_x: 0, min_y: 0, max_y: 0 };
  const sorted_x = Float64Array.from(xs).sort();
  const sorted_y = Float64Array.from(ys).sort();
  const cut = n > MAIN_EDGE_NODES ? Math.floor(n * 0.025) : 0;
  return { min_x: sorted_x[cut]!, max_x: sorted_x[n - 1 - cut]!, min_y: sorted_y[cut]!, max_y: sorted_y[n - 1 - cut]! };
}

// Positions (x, y pairs in one array) normalised into the box 2.6 wide and 1.55 high around their centre.
export function normalised(positions: ArrayLike<number>): Float64Array {
  const n = positions.length / 2;
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  for (let i = 0; i < n; i += 1) {
    xs[i] = positions[2 * i]!;
    ys[i] = positions[2 * i + 1]!;
  }
  const b = trimmed_bounds(xs, ys);
  const cx = (b.min_x + b.max_x) / 2;
  const cy = (b.min_y + b.max_y) / 2;
  const w = b.max_x - b.min_x;
  const h = b.max_y - b.min_y;
  const scale = Math.min(w > 0 ? BOX_WIDTH / w : Infinity, h > 0 ? BOX_HEIGHT / h : Infinity);
  const k = Number.isFinite(scale) ? scale : 1;
  const out = new Float64Array(2 * n);
  for (let i = 0; i < n; i += 1) {
    out[2 * i] = (xs[i]! - cx) * k;
    out[2 * i + 1] = (ys[i]! - cy) * k;
  }
  return out;
}

// The fraction of the way to its target that a shown position moves in a frame of dt milliseconds.
export const easing = (dt: number): number => 1 - Math.exp(-Math.min(dt, 64) / 160);

// --- the layout's stop rule --------------------------------------------------------------------------------

export const LAYOUT_LIMIT_MS = 5000;
const MIN_ITERATIONS = 600;
const MIN_MS = 800;
const CALM_ITERATIONS = 8;
const CALM_MOVEMENT = 0.001;

// Decides, iteration by iteration, when the layout has settled: after 5 s, or once at least 600 iterations
// ran, more than 800 ms passed and the mean movement over the largest distance from the origin stayed below
// 0.001 for 8 iterations in a row.
export class LayoutStop {
  iterations = 0;
  #calm = 0;
  #previous: Float64Array | null = null;

  // One iteration's positions (x, y pairs) at `elapsed` ms since the start; true when the layout stops.
  step(positions: ArrayLike<number>, elapsed: number): boolean {
    this.iterations += 1;
    const n = positions.length / 2;
    let moved = 0;
    let reach = 0;
    const previous = this.#previous;
    for (let i = 0; i < n; i += 1) {
      const x = positions[2 * i]!;
      const y = positions[2 * i + 1]!;
      reach = Math.max(reach, Math.hypot(x, y));
      if (previous) moved += Math.hypot(x - previous[2 * i]!, y - previous[2 * i + 1]!);
    }
    this.#previous = Float64Array.from(positions);
    if (previous && n > 0) {
      const relative = reach > 0 ? moved / n / reach : 0;
      this.#calm = relative < CALM_MOVEMENT ? this.#calm + 1 : 0;
    }
    if (elapsed >= LAYOUT_LIMIT_MS) return true;
    return this.iterations >= MIN_ITERATIONS && elapsed > MIN_MS && this.#calm >= CALM_ITERATIONS;
  }
}
