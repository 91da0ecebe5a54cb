// The graph's force-directed layout (ForceAtlas2) in a web worker, so the page goes on answering while it
// runs: it starts on the spiral, takes only the shown edges (their score as weight), reports the positions
// as the page takes them and stops by the rule of `LayoutStop` (at the latest after 5 s). The iterations
// are graphology-layout-forceatlas2's own, run back to back in the worker (see layout.worker.ts): its
// supervisor asks for one iteration per round trip through the page, which tied the layout's speed to the
// page's frames.
import Graph from 'graphology';
import DEFAULT_SETTINGS from 'graphology-layout-forceatlas2/defaults.js';
import { assign, graphToByteArrays } from 'graphology-layout-forceatlas2/helpers.js';
import { LAYOUT_LIMIT_MS, node_size, score_of, spiral } from './graph';
import type { ExploreEdge } from '../../../lib/records';
import type { LayoutReport, LayoutStart } from './layout.worker';

export const FA2_SETTINGS = {
  barnesHutOptimize: true,
  linLogMode: false,
  outboundAttractionDistribution: false,
  gravity: 1,
  scalingRatio: 6,
  slowDown: 2,
  edgeWeightInfluence: 0.5,
  adjustSizes: true,
} as const;

export interface LayoutCallbacks {
  // The positions after an iteration: x, y of each node in the order given.
  oniteration: (positions: Float64Array) => void;
  // The layout stopped by its rule (not by `stop`).
  onsettled: () => void;
}

export class WorkerLayout {
  #graph = new Graph({ type: 'undirected', multi: false, allowSelfLoops: false });
  #worker: Worker | null = null;
  #positions: Float64Array;
  #iterations = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #running = false;

  #callbacks: LayoutCallbacks;

  constructor(ids: readonly number[], edges: readonly ExploreEdge[], callbacks: LayoutCallbacks) {
    this.#callbacks = callbacks;
    this.#positions = new Float64Array(ids.length * 2);
    const degree = new Map<number, number>();
    for (const e of edges) {
      degree.set(e.source, (degree.get(e.source) ?? 0) + 1);
      degree.set(e.target, (degree.get(e.target) ?? 0) + 1);
    }
    ids.forEach((id, i) => {
      const at = spiral(i);
      this.#positions[2 * i] = at.x;
      this.#positions[2 * i + 1] = at.y;
      this.#graph.addNode(String(id), { x: at.x, y: at.y, size: node_size(degree.get(id) ?? 0) });
    });
    for (const e of edges) {
      const s = String(e.source);
      const t = String(e.target);
      if (this.#graph.hasNode(s) && this.#graph.hasNode(t) && !this.#graph.hasEdge(s, t)) this.#graph.addEdge(s, t, { weight: score_of(e) });
    }
  }

  get running(): boolean {
    return this.#running;
  }

  // The positions at the start (the spiral) or of the last iteration the page took.
  get positions(): Float64Array {
    return this.#positions;
  }

  get iterations(): number {
    return this.#iterations;
  }

  start(): void {
    if (this.#running || this.#worker) return;
    // The nodes in the order given (the graph keeps insertion order), each edge weighted by its score.
    const matrices = graphToByteArrays(this.#graph, (_edge, attributes) => Number(attributes['weight']));
    const message: LayoutStart = { settings: assign({}, DEFAULT_SETTINGS, FA2_SETTINGS), nodes: matrices.nodes, edges: matrices.edges };
    const worker = new Worker(new URL('./layout.worker.ts', import.meta.url), { type: 'module' });
    worker.onmessage = (event: MessageEvent<LayoutReport>) => this.#report(event.data);
    this.#worker = worker;
    this.#running = true;
    worker.postMessage(message, [message.nodes.buffer, message.edges.buffer]);
    // The 5 s bound holds even when the worker's last report is slow to come through.
    this.#timer = setTimeout(() => this.#settle(), LAYOUT_LIMIT_MS + 50);
  }

  #report(report: LayoutReport): void {
    if (!this.#running) return;
    this.#positions = report.positions;
    this.#iterations = report.iterations;
    if (report.done) {
      this.#settle();
      return;
    }
    this.#callbacks.oniteration(this.#positions);
    this.#worker?.postMessage('taken');
  }

  #settle(): void {
    if (!this.#running) return;
    this.stop();
    this.#callbacks.onsettled();
  }

  // Stops the layout and ends its worker.
  stop(): void {
    this.#running = false;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#worker?.terminate();
    this.#worker = null;
  }
}
