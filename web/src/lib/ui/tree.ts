// The tree's rows and keys: the visible nodes of a tree as a flat list (so the tree is drawn by a virtual
// list), and what each key does on a row, as the tree pattern of assistive technology expects.
import { move_index } from './navigation';

export interface TreeSource<T> {
  id(node: T): string;
  label(node: T): string;
  // The node's children; null or undefined while they are not known (not listed yet).
  children(node: T): readonly T[] | null | undefined;
  // Whether the node can be expanded at all (a folder, even one not listed yet).
  expandable(node: T): boolean;
}

export interface TreeRow<T> {
  node: T;
  id: string;
  level: number; // from 1
  parent: number; // index of the parent row, -1 at the top
  expandable: boolean;
  expanded: boolean;
  posinset: number; // from 1
  setsize: number;
}

export function flatten<T>(roots: readonly T[], source: TreeSource<T>, expanded: ReadonlySet<string>): TreeRow<T>[] {
  const rows: TreeRow<T>[] = [];
  const walk = (nodes: readonly T[], level: number, parent: number) => {
    nodes.forEach((node, i) => {
      const id = source.id(node);
      const expandable = source.expandable(node);
      const open = expandable && expanded.has(id);
      const index = rows.length;
      rows.push({ node, id, level, parent, expandable, expanded: open, posinset: i + 1, setsize: nodes.length });
      if (open) {
        const children = source.children(node);
        if (children && children.length) walk(children, level + 1, index);
      }
    });
  };
  walk(roots, 1, -1);
  return rows;
}

export type TreeAction =
  | { kind: 'focus'; index: number }
  | { kind: 'expand'; index: number }
  | { kind: 'collapse'; index: number }
  | { kind: 'activate'; index: number }
  | { kind: 'select'; index: number }
  | { kind: 'expand_siblings'; indexes: number[] };

// What `key` does on row `index`; null for a key the tree leaves alone.
export function tree_key<T>(rows: readonly TreeRow<T>[], index: number, key: string): TreeAction | null {
  const row = rows[index];
  const moved = move_index(index, rows.length, key);
  if (moved !== null) return { kind: 'focus', index: moved };
  if (!row) return null;
  switch (key) {
    case 'ArrowRight':
      if (row.expandable && !row.expanded) return { kind: 'expand', index };
      if (row.expanded && rows[index + 1]?.parent === index) return { kind: 'focus', index: index + 1 };
      return null;
    case 'ArrowLeft':
      if (row.expanded) return { kind: 'collapse', index };
      if (row.parent >= 0) return { kind: 'focus', index: row.parent };
      return null;
    case 'Enter':
      return { kind: 'activate', index };
    case ' ':
      return { kind: 'select', index };
    case '*': {
      const indexes = rows.flatMap((r, i) => (r.parent === row.parent && r.expandable && !r.expanded ? [i] : []));
      return indexes.length ? { kind: 'expand_siblings', indexes } : null;
    }
    default:
      return null;
  }
}
