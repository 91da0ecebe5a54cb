// The layout's worker: ForceAtlas2 iterations run here back to back, each judged by the stop rule, and the
// latest positions go to the page whenever it has taken the previous ones. The page's own frames (slow
// under software drawing) no longer pace the iterations.
import iterate from 'graphology-layout-forceatlas2/iterate.js';
import { LayoutStop } from './graph';

export interface LayoutStart {
  settings: Record<string, unknown>;
  nodes: Float32Array;
  edges: Float32Array;
}
// To the page: the positions (x, y of each node), the iterations so far, and whether the layout stopped.
export interface LayoutReport {
  positions: Float64Array;
  iterations: number;
  done: boolean;
}

// Iterations run in slices of this many milliseconds, so that the page's acknowledgements get through.
const SLICE_MS = 12;
const PPN = 10;

const scope = self as unknown as { onmessage: ((event: MessageEvent) => void) | null; postMessage: (message: unknown, transfer?: Transferable[]) => void };

let matrices: LayoutStart | null = null;
let stop = new LayoutStop();
let started = 0;
let taken = true;
let pending = false;
let positions = new Float64Array(0);

function read_positions(): void {
  const nodes = matrices!.nodes;
  for (let i = 0, j = 0; j < nodes.length; i += 2, j += PPN) {
    positions[i] = nodes[j]!;
    positions[i + 1] = nodes[j + 1]!;
  }
}

function report(done: boolean): void {
  taken = false;
  pending = false;
  const message: LayoutReport = { positions: positions.slice(), iterations: stop.iterations, done };
  scope.postMessage(message, [message.positions.buffer]);
}

function run(): void {
  if (!matrices) return;
  const until = performance.now() + SLICE_MS;
  do {
    iterate(matrices.settings, matrices.nodes, matrices.edges);
    read_positions();
    pending = true;
    if (stop.step(positions, performance.now() - started)) {
      report(true);
      matrices = null;
      return;
    }
  } while (performance.now() < until);
  if (taken) report(false);
  setTimeout(run, 0);
}

scope.onmessage = (event: MessageEvent<LayoutStart | 'taken'>) => {
  if (event.data === 'taken') {
    taken = true;
    if (pending && matrices) report(false);
    return;
  }
  matrices = event.data;
  positions = new Float64Array((matrices.nodes.length / PPN) * 2);
  stop = new LayoutStop();
  started = performance.now();
  taken = true;
  setTimeout(run, 0);
};
