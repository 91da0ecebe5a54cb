// Lists merged across library reloads: an item whose own fields are all unchanged keeps its previous object,
// and a list with no change at all keeps the previous list itself, so rows that did not change are not drawn
// again while index events arrive many times a second.

// Whether two plain JSON values are equal, members compared in any order.
export function same_value(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((item, i) => same_value(item, other[i]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) => Object.hasOwn(right, key) && same_value(left[key], right[key]));
}

// `next`, with each item that equals the previous item of the same key replaced by that previous object;
// `previous` itself when nothing changed (same keys in the same order, every item equal).
export function merge_list<T>(previous: readonly T[] | undefined, next: readonly T[], key: (item: T) => string): T[] {
  if (!previous || previous.length === 0) return next as T[];
  const by_key = new Map<string, T>();
  for (const item of previous) by_key.set(key(item), item);
  let changed = previous.length !== next.length;
  const merged = next.map((item, i) => {
    const old = by_key.get(key(item));
    if (old !== undefined && same_value(old, item)) {
      if (previous[i] !== old) changed = true;
      return old;
    }
    changed = true;
    return item;
  });
  return changed ? merged : (previous as T[]);
}

// The folder listings of a reload merged into the previous ones: each folder's list as `merge_list` keeps
// it, and the previous record itself when no folder changed.
export function merge_listings<T extends { path: string }>(
  previous: Readonly<Record<string, T[]>>,
  next: Readonly<Record<string, T[]>>,
): Record<string, T[]> {
  let changed = Object.keys(previous).length !== Object.keys(next).length;
  const out: Record<string, T[]> = {};
  for (const [folder, entries] of Object.entries(next)) {
    const merged = merge_list(previous[folder], entries, (entry) => entry.path);
    if (merged !== previous[folder]) changed = true;
    out[folder] = merged;
  }
  return changed ? out : (previous as Record<string, T[]>);
}
