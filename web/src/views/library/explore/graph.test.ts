import { describe, expect, it } from 'vitest';
import type { ExploreDocument, ExploreEdge, ExploreGraph } from '../../../lib/records';
import {
  applied_reply,
  build_graph,
  colour_of,
  copy_graph,
  drawn_edges,
  easing,
  empty_graph,
  HISTORY_LIMIT,
  LayoutStop,
  LAYOUT_VERSION,
  main_edges,
  node_size,
  normalised,
  PALETTE_DARK,
  PALETTE_LIGHT,
  pushed,
  related_documents,
  reloaded_graph,
  search_documents,
  shown_edges,
  spiral,
  status_counts,
  status_note,
  trimmed_bounds,
  type GraphState,
} from './graph';

const doc = (id: number, name = `doc${id}.md`, folder = '/kb'): ExploreDocument => ({ id, path: `${folder}/${name}`, name, hash: `h${id}`, file_type: 'md' });
const edge = (source: number, target: number, score: number | null, terms: string[] = ['alpha', 'beta', 'gamma', 'delta']): ExploreEdge => ({
  source,
  target,
  source_hash: `h${source}`,
  target_hash: `h${target}`,
  score,
  terms,
  snapshot: 's1',
});
const reply = (documents: ExploreDocument[], edges: ExploreEdge[], version = 1): ExploreGraph => ({ scope: '/kb', version, snapshot: 's1', documents, edges });

// A complete graph of n documents whose every edge scores above the default strength.
function complete(n: number): ExploreGraph {
  const documents = Array.from({ length: n }, (_, i) => doc(i + 1));
  const edges: ExploreEdge[] = [];
  for (let a = 1; a <= n; a += 1) for (let b = a + 1; b <= n; b += 1) edges.push(edge(a, b, 0.1 + ((a * 7 + b * 13) % 50) / 100));
  return reply(documents, edges);
}

describe('the spiral start', () => {
  it.each([0, 1, 2, 10, 39])('document %i lies at angle i·π·(3 − √5), radius 10·√(i + 1)', (i) => {
    const at = spiral(i);
    expect(Math.hypot(at.x, at.y)).toBeCloseTo(10 * Math.sqrt(i + 1), 9);
    const angle = i * Math.PI * (3 - Math.sqrt(5));
    expect(at.x).toBeCloseTo(10 * Math.sqrt(i + 1) * Math.cos(angle), 9);
    expect(at.y).toBeCloseTo(10 * Math.sqrt(i + 1) * Math.sin(angle), 9);
  });
});

describe('building a graph', () => {
  const graph = reply([doc(1), doc(2), doc(3), doc(4)], [edge(1, 2, 0.5), edge(2, 3, 0.3), edge(3, 4, 0.2)]);

  it('takes every document and edge for the overview, in reply order on the spiral', () => {
    const g = build_graph(graph, null);
    expect(g.nodes.map((n) => n.id)).toEqual([1, 2, 3, 4]);
    expect(g.edges).toHaveLength(3);
    expect(g.nodes[2]).toMatchObject(spiral(2));
    expect(g).toMatchObject({ center: null, selected: null, layout_ready: false, viewport: { x: 0.5, y: 0.5, scale: 1, angle: 0 } });
  });

  it('takes a center, its edges and the documents at their ends for a local view', () => {
    const g = build_graph(graph, 2);
    expect(g.nodes.map((n) => n.id)).toEqual([1, 2, 3]);
    expect(g.edges.map((e) => [e.source, e.target])).toEqual([[1, 2], [2, 3]]);
    expect(g).toMatchObject({ center: 2, selected: 2 });
  });

  // A graph of one document is drawn without a layout, where it stands: inside the box the camera frames.
  it.each([
    ['a local view of a document without links', reply([doc(1), doc(2)], []), 1],
    ['an overview of one document', reply([doc(1)], []), null],
  ] as [string, ExploreGraph, number | null][])('places %s in the middle', (_name, overview, center) => {
    const [node] = build_graph(overview, center).nodes;
    expect(node).toMatchObject({ id: 1, x: 0, y: 0 });
  });

  it('drops edges whose ends are not documents of the reply', () => {
    expect(build_graph(reply([doc(1), doc(2)], [edge(1, 2, 0.5), edge(2, 9, 0.5)]), null).edges).toHaveLength(1);
  });
});

describe('the edges shown', () => {
  it.each([
    { n: 40, main: false },
    { n: 41, main: true },
  ])('an overview of $n documents shows main edges only: $main', ({ n, main }) => {
    const g = build_graph(complete(n), null);
    const above = g.edges.filter((e) => (e.score ?? 0) >= 0.08).length;
    const shown = shown_edges(g, 0.08);
    if (main) {
      expect(shown.length).toBeLessThan(above);
      // A spanning tree of a connected graph at least.
      expect(shown.length).toBeGreaterThanOrEqual(n - 1);
      expect(status_counts(g, shown.length).key).toBe('{value0} 个文档 · {value1} 条主要关联');
    } else {
      expect(shown).toHaveLength(above);
      expect(status_counts(g, shown.length).key).toBe('{value0} 个文档 · {value1} 条关联');
    }
  });

  it('shows every edge at or above the strength in a local view, even of a large graph', () => {
    const g = build_graph(complete(60), 1);
    expect(shown_edges(g, 0.08)).toHaveLength(59);
    expect(status_counts(g, 59).key).toBe('局部关系');
  });

  it('sorts by score, then source, then target, and hides edges under the strength', () => {
    const g = build_graph(reply([doc(1), doc(2), doc(3), doc(4)], [edge(3, 4, 0.5), edge(1, 2, 0.05), edge(2, 4, 0.5), edge(1, 3, 0.9), edge(1, 4, null)]), null);
    expect(shown_edges(g, 0.08).map((e) => [e.source, e.target])).toEqual([[1, 3], [2, 4], [3, 4]]);
    expect(shown_edges(g, 0).map((e) => [e.source, e.target])).toEqual([[1, 3], [2, 4], [3, 4], [1, 2], [1, 4]]);
  });

  it('keeps a spanning forest and the mutual first-two neighbour edges', () => {
    // Sorted: 1-2, 1-3, 2-3, 3-4, 1-4, 2-4, 5-6 (two components).
    const sorted = [edge(1, 2, 0.9), edge(1, 3, 0.8), edge(2, 3, 0.7), edge(3, 4, 0.6), edge(1, 4, 0.5), edge(2, 4, 0.4), edge(5, 6, 0.3)];
    const kept = main_edges(sorted).map((e) => `${e.source}-${e.target}`);
    // 2-3 closes a cycle but 2 and 3 are each among the other's first two neighbours (2: 1, 3; 3: 1, 2);
    // 1-4 closes a cycle and 4 is not among 1's first two (2, 3); 2-4 neither.
    expect(kept).toEqual(['1-2', '1-3', '2-3', '3-4', '5-6']);
  });

  // The sorted edges above: main 1-2, 1-3, 2-3, 3-4, 5-6; not main 1-4 (0.5), 2-4 (0.4).
  it.each([
    { case: 'no focus', strength: 0.08, focus: [] as ExploreEdge[], drawn: ['1-2', '1-3', '2-3', '3-4', '5-6'] },
    { case: 'document 4 focused: its edges besides the main ones', strength: 0.08, focus: [edge(3, 4, 0.6), edge(1, 4, 0.5), edge(4, 2, 0.4)], drawn: ['1-2', '1-3', '2-3', '3-4', '5-6', '1-4', '2-4'] },
    { case: 'document 4 focused, its edges under the strength left out', strength: 0.45, focus: [edge(3, 4, 0.6), edge(1, 4, 0.5), edge(4, 2, 0.4)], drawn: ['1-2', '1-3', '2-3', '3-4', '5-6', '1-4'] },
    { case: 'an edge without a score counts as 0', strength: 0.08, focus: [edge(4, 6, null)], drawn: ['1-2', '1-3', '2-3', '3-4', '5-6'] },
  ])('draws the shown edges and those of the focused document: $case', ({ strength, focus, drawn }) => {
    const shown = main_edges([edge(1, 2, 0.9), edge(1, 3, 0.8), edge(2, 3, 0.7), edge(3, 4, 0.6), edge(1, 4, 0.5), edge(2, 4, 0.4), edge(5, 6, 0.3)]);
    expect([...drawn_edges(shown, focus, strength).keys()]).toEqual(drawn);
  });
});

describe('a reload', () => {
  const before = reply([doc(1), doc(2), doc(3)], [edge(1, 2, 0.5), edge(2, 3, 0.4)]);
  const laid_out = (): GraphState => ({
    ...build_graph(before, null),
    nodes: build_graph(before, null).nodes.map((n, i) => ({ ...n, x: i / 10, y: -i / 10 })),
    viewport: { x: 0.4, y: 0.6, scale: 0.5, angle: 0 },
    layout_ready: true,
    layout_version: LAYOUT_VERSION,
    selected: 2,
  });

  it('keeps the positions, viewport, layout and selection when every document is still there', () => {
    const next = reloaded_graph(laid_out(), reply([doc(1), doc(2), doc(3)], [edge(1, 2, 0.6)], 2));
    expect(next.nodes.map((n) => [n.id, n.x, n.y])).toEqual([[1, 0, -0], [2, 0.1, -0.1], [3, 0.2, -0.2]]);
    expect(next).toMatchObject({ layout_ready: true, layout_version: LAYOUT_VERSION, viewport: { x: 0.4, y: 0.6, scale: 0.5 }, selected: 2 });
    expect(next.edges).toHaveLength(1);
  });

  it('lays out again when a document was added, the old ones keeping their positions', () => {
    const next = reloaded_graph(laid_out(), reply([doc(1), doc(2), doc(3), doc(4)], [edge(1, 4, 0.6)], 2));
    expect(next.layout_ready).toBe(false);
    expect(next.nodes.slice(0, 3).map((n) => [n.x, n.y])).toEqual([[0, -0], [0.1, -0.1], [0.2, -0.2]]);
    expect(next.nodes[3]).toMatchObject(spiral(3));
  });

  it('drops a selection and a center whose document left', () => {
    const local = { ...laid_out(), center: 3, selected: 3 };
    const next = reloaded_graph(local, reply([doc(1), doc(2)], [edge(1, 2, 0.6)], 2));
    expect(next).toMatchObject({ center: null, selected: null });
  });

  it('keeps a local view while its center is still there', () => {
    const local = { ...build_graph(before, 3), layout_ready: true, layout_version: LAYOUT_VERSION };
    const next = reloaded_graph(local, reply([doc(1), doc(2), doc(3)], [edge(1, 2, 0.5), edge(2, 3, 0.4), edge(1, 3, 0.3)], 2));
    expect(next.center).toBe(3);
    expect(next.nodes.map((n) => n.id)).toEqual([1, 2, 3]);
    // The document 1 joined the local view: laid out again.
    expect(next.layout_ready).toBe(false);
  });

  it('of a fresh session builds the overview with nothing kept', () => {
    const next = reloaded_graph(empty_graph(), before);
    expect(next).toMatchObject({ center: null, selected: null, layout_ready: false, layout_version: 0 });
    expect(next.nodes).toHaveLength(3);
  });
});

describe('a load\'s reply', () => {
  const first = reply([doc(1), doc(2)], [edge(1, 2, 0.5)], 3);
  const laid_out = { ...build_graph(first, null), layout_ready: true, layout_version: LAYOUT_VERSION, selected: 2 };
  const session = { initialized: true, version: 3, graph: laid_out, history: [build_graph(first, 1)], overview: first };

  it('of the same version changes nothing in the graph, its history or its overview', () => {
    const next = applied_reply(session, laid_out, reply([doc(1), doc(2), doc(3)], [edge(1, 3, 0.9)], 3));
    expect(next.graph).toBe(laid_out);
    expect(next.history).toBe(session.history);
    expect(next.overview).toBe(first);
    expect(next.updated).toBe(false);
  });

  it('of another version builds the graph again, empties the history and says so', () => {
    const second = reply([doc(1), doc(2), doc(3)], [edge(1, 3, 0.9)], 4);
    const next = applied_reply(session, laid_out, second);
    expect(next).toMatchObject({ initialized: true, version: 4, history: [], overview: second, updated: true });
    expect(next.graph.nodes.map((n) => n.id)).toEqual([1, 2, 3]);
    expect(next.graph.layout_ready).toBe(false);
  });

  it('of a session not yet initialized builds it without a notice, whatever its version', () => {
    const fresh = { initialized: false, version: 0, graph: empty_graph(), history: [], overview: null };
    const next = applied_reply(fresh, empty_graph(), reply([doc(1)], [], 0));
    expect(next).toMatchObject({ initialized: true, version: 0, updated: false });
    expect(next.graph.nodes).toHaveLength(1);
  });
});

describe('the history', () => {
  it.each([1, 20, 21, 25])('keeps the last 20 of %i focuses', (focuses) => {
    const g = complete(30);
    let history: GraphState[] = [];
    let state = build_graph(g, null);
    for (let i = 1; i <= focuses; i += 1) {
      history = pushed(history, state);
      state = build_graph(g, i);
    }
    expect(history).toHaveLength(Math.min(focuses, HISTORY_LIMIT));
    // The newest is the state just before the last focus; the oldest kept is the one of focus n − 20.
    expect(history[history.length - 1]!.center).toBe(focuses === 1 ? null : focuses - 1);
    if (focuses > HISTORY_LIMIT) expect(history[0]!.center).toBe(focuses - HISTORY_LIMIT);
  });

  it('keeps copies: a later move of the shown graph leaves them as they were', () => {
    const state = build_graph(complete(3), null);
    const history = pushed([], state);
    state.nodes[0]!.x = 99;
    state.viewport.scale = 3;
    expect(history[0]!.nodes[0]!.x).not.toBe(99);
    expect(history[0]!.viewport.scale).toBe(1);
    expect(copy_graph(state).nodes[0]).not.toBe(state.nodes[0]);
  });
});

describe('the search', () => {
  const documents = [doc(1, 'Alpha.md'), doc(2, 'beta notes.md'), doc(3, '阿尔法.md'), ...Array.from({ length: 20 }, (_, i) => doc(10 + i, `report ${i}.md`))];
  it.each([
    { text: 'alpha', ids: [1] },
    { text: '  ALPHA ', ids: [1] },
    { text: '阿尔', ids: [3] },
    { text: 'zzz', ids: [] },
    { text: '   ', ids: [] },
    { text: 'report', ids: Array.from({ length: 12 }, (_, i) => 10 + i) },
  ])('"$text" finds $ids', ({ text, ids }) => {
    expect(search_documents(documents, text).map((d) => d.id)).toEqual(ids);
  });
});

describe('related documents', () => {
  const g = build_graph(reply([doc(1), doc(2), doc(3)], [edge(1, 2, 0.2, ['a', 'b', 'c', 'd']), edge(1, 3, 0.6, ['x'])]), null);
  it('lists the edges at or above the strength, highest first, with the first three terms', () => {
    expect(related_documents(g, 1, 0.08).map((r) => [r.document.id, r.terms])).toEqual([
      [3, 'x'],
      [2, 'a · b · c'],
    ]);
  });
  it('lists none once the strength is above every score of the document', () => {
    expect(related_documents(g, 1, 0.62)).toEqual([]);
    expect(related_documents(g, 1, 0.6)).toHaveLength(1);
  });
});

describe('the status note', () => {
  it.each([
    { flags: { indexing: true, partial: true }, key: '正在索引，结果可能不完整' },
    { flags: { indexing: false, partial: true }, key: '部分文件未能索引' },
    { flags: { indexing: false, partial: false }, key: '内容相似' },
    { flags: null, key: '内容相似' },
  ])('$flags', ({ flags, key }) => expect(status_note(flags)).toBe(key));
});

describe('drawing', () => {
  it.each([
    [0, 5],
    [1, 5.4],
    [3, 5.8],
    [1000, 7],
  ])('a document of degree %i is drawn at size %f', (degree, size) => {
    expect(node_size(degree)).toBeCloseTo(size, 9);
  });

  it('colours documents of one folder alike, the same for "\\" and "/", from the palette of the theme', () => {
    expect(colour_of('/kb/a/x.md', false)).toBe(colour_of('/kb/a/y.md', false));
    expect(colour_of('C:\\kb\\a\\x.md', false)).toBe(colour_of('C:/kb/a/y.md', false));
    expect(PALETTE_LIGHT).toContain(colour_of('/kb/x.md', false));
    expect(PALETTE_DARK).toContain(colour_of('/kb/x.md', true));
    // h = h·31 + code over "/kb": (47·31 + 107)·31 + 98 = 48,582, and 48,582 mod 7 = 2.
    expect(colour_of('/kb/x.md', false)).toBe(PALETTE_LIGHT[2]);
    // A folder whose h is negative as a signed 32-bit integer (−1,184,112,949) takes it as unsigned
    // (3,110,854,347 mod 7 = 6), not as a negative remainder.
    expect(colour_of('/home/用户/文档/研究资料/x.md', false)).toBe(PALETTE_LIGHT[6]);
    expect(colour_of('/home/用户/文档/研究资料/x.md', true)).toBe(PALETTE_DARK[6]);
    // A long folder overflows 32 bits; the colour is still from the palette.
    expect(PALETTE_LIGHT).toContain(colour_of(`/${'长'.repeat(300)}/x.md`, false));
  });

  it('normalises positions into the box 2.6 × 1.55 around their centre', () => {
    const out = normalised([10, 10, 30, 10, 20, 30]);
    const xs = [out[0]!, out[2]!, out[4]!];
    const ys = [out[1]!, out[3]!, out[5]!];
    expect(Math.max(...xs) - Math.min(...xs)).toBeCloseTo(1.55, 9);
    expect(Math.max(...ys) - Math.min(...ys)).toBeCloseTo(1.55, 9);
    expect((Math.max(...xs) + Math.min(...xs)) / 2).toBeCloseTo(0, 9);
  });

  it('leaves the outer 2.5 % out of the box of more than 40 positions', () => {
    const xs = Array.from({ length: 80 }, (_, i) => i);
    xs[79] = 10_000;
    xs[0] = -10_000;
    const b = trimmed_bounds(xs, xs);
    expect([b.min_x, b.max_x]).toEqual([2, 77]);
    expect(trimmed_bounds(xs.slice(0, 40), xs.slice(0, 40)).min_x).toBe(-10_000);
  });

  it('eases by 1 − e^(−min(dt, 64)/160)', () => {
    expect(easing(16)).toBeCloseTo(1 - Math.exp(-0.1), 12);
    expect(easing(1000)).toBe(easing(64));
  });
});

describe('the layout stop', () => {
  const still = (n: number) => new Float64Array(2 * n).fill(1);
  it('stops a still layout only after 600 iterations and 800 ms', () => {
    const stop = new LayoutStop();
    let stopped_at = -1;
    for (let i = 1; i <= 700 && stopped_at < 0; i += 1) if (stop.step(still(5), 900)) stopped_at = i;
    expect(stopped_at).toBe(600);
    const early = new LayoutStop();
    for (let i = 0; i < 700; i += 1) expect(early.step(still(5), 500)).toBe(false);
  });
  it('goes on while the documents move, and stops at 5 s whatever they do', () => {
    const stop = new LayoutStop();
    let stopped = false;
    for (let i = 0; i < 700; i += 1) stopped = stop.step([i, i, -i, 2 * i], 1000);
    expect(stopped).toBe(false);
    expect(stop.step([0, 0, 5, 5], 5000)).toBe(true);
  });
});
