// The graph's force-directed layout (ForceAtlas2) in a web worker, so the page goes on answering while it
// runs: it starts on the spiral, takes only the shown edges (their score as weight), reports the positions
// after each iteration and stops by the rule of `LayoutStop` (at the latest after 5 s).
import Graph from 'graphology';
import FA2Layout from 'graphology-layout-forceatlas2/worker';
import { LayoutStop, LAYOUT_LIMIT_MS, node_size, score_of, spiral } from './graph';
import type { ExploreEdge } from '../../../lib/records';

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
  #supervisor: FA2Layout | null = null;
  #positions: Float64Array;
  #index = new Map<string, number>();
  #stop = new LayoutStop();
  #started = 0;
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
      const key = String(id);
      const at = spiral(i);
      this.#index.set(key, i);
      this.#positions[2 * i] = at.x;
      this.#positions[2 * i + 1] = at.y;
      this.#graph.addNode(key, { x: at.x, y: at.y, size: node_size(degree.get(id) ?? 0) });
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

  // The positions at the start (the spiral) or of the last iteration.
  get positions(): Float64Array {
    return this.#positions;
  }

  start(): void {
    if (this.#running || this.#supervisor) return;
    const positions = this.#positions;
    const index = this.#index;
    this.#supervisor = new FA2Layout(this.#graph, {
      settings: { ...FA2_SETTINGS },
      getEdgeWeight: 'weight',
      outputReducer: (key: string, attributes: { x: number; y: number }) => {
        const i = index.get(key)!;
        positions[2 * i] = attributes.x;
        positions[2 * i + 1] = attributes.y;
        return attributes;
      },
    });
    // The supervisor's own listener (registered first) has written the iteration's positions through the
    // output reducer when this one runs.
    const worker = (this.#supervisor as unknown as { worker: Worker }).worker;
    worker.addEventListener('message', () => this.#iterated());
    this.#running = true;
    this.#started = performance.now();
    this.#supervisor.start();
    // The 5 s bound holds even when iterations are slow to come back.
    this.#timer = setTimeout(() => this.#settle(), LAYOUT_LIMIT_MS + 50);
  }

  #iterated(): void {
    if (!this.#running) return;
    this.#callbacks.oniteration(this.#positions);
    if (this.#stop.step(this.#positions, performance.now() - this.#started)) this.#settle();
  }

  #settle(): void {
    if (!this.#running) return;
    this.stop();
    this.#callbacks.onsettled();
  }

  get iterations(): number {
    return this.#stop.iterations;
  }

  // Stops the layout and ends its worker.
  stop(): void {
    this.#running = false;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#supervisor?.kill();
    this.#supervisor = null;
  }
}
