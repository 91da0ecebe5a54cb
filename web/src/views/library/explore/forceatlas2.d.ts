// The parts of graphology-layout-forceatlas2 the layout's worker uses, which the package ships untyped: one
// iteration over its matrices (10 numbers a node, x and y first; 3 an edge: source and target offsets, weight).
declare module 'graphology-layout-forceatlas2/iterate.js' {
  export default function iterate(settings: Record<string, unknown>, nodes: Float32Array, edges: Float32Array): void;
}
declare module 'graphology-layout-forceatlas2/helpers.js' {
  export function graphToByteArrays(
    graph: unknown,
    weight: (edge: string, attributes: Record<string, unknown>) => number,
  ): { nodes: Float32Array; edges: Float32Array };
  export function assign<T>(target: T, ...sources: object[]): T;
}
declare module 'graphology-layout-forceatlas2/defaults.js' {
  const settings: Record<string, unknown>;
  export default settings;
}
