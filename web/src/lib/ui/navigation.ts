// Keyboard movement shared by the list and the tree: arrows, Home and End, page steps, and typeahead
// (typed characters move to the next row whose label starts with them).

// The row index after `key` from `current` among `count` rows; null when the key moves nothing.
export function move_index(current: number, count: number, key: string, page = 10): number | null {
  if (count === 0) return null;
  const from = current < 0 ? -1 : Math.min(current, count - 1);
  switch (key) {
    case 'ArrowDown':
      return from < 0 ? 0 : Math.min(count - 1, from + 1);
    case 'ArrowUp':
      return from < 0 ? 0 : Math.max(0, from - 1);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    case 'PageDown':
      return Math.min(count - 1, Math.max(0, from) + page);
    case 'PageUp':
      return Math.max(0, from - page);
    default:
      return null;
  }
}

export const TYPEAHEAD_TIMEOUT_MS = 500;

// Collects typed characters into a query that is cleared after a pause.
export class Typeahead {
  private query = '';
  private last = -Infinity;

  constructor(private readonly timeout = TYPEAHEAD_TIMEOUT_MS) {}

  // The query after typing `char` at time `now` (milliseconds).
  type(char: string, now: number): string {
    if (now - this.last > this.timeout) this.query = '';
    this.last = now;
    this.query += char.toLocaleLowerCase();
    return this.query;
  }

  reset(): void {
    this.query = '';
    this.last = -Infinity;
  }
}

// A key press that types a character for typeahead (no modifier but Shift, one character, not a space
// at the start of a query).
export function typed_character(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>): string | null {
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  return [...event.key].length === 1 && event.key !== ' ' ? event.key : null;
}

// The row that typeahead moves to: the first row from `current` on (from the next one when the query is
// one character repeated, so pressing a letter again walks through the rows that start with it) whose label
// starts with the query, wrapping around; null when none does.
export function typeahead_match(count: number, label: (index: number) => string, current: number, query: string): number | null {
  if (count === 0 || query === '') return null;
  const repeated = [...query].every((c) => c === query[0]);
  const needle = repeated ? query[0]! : query;
  const start = repeated || current < 0 ? current + 1 : current;
  for (let step = 0; step < count; step += 1) {
    const index = (((start + step) % count) + count) % count;
    if (label(index).toLocaleLowerCase().startsWith(needle)) return index;
  }
  return null;
}

let next_id = 0;

// An id prefix unique in the page, for the rows that aria-activedescendant names.
export function unique_id(prefix: string): string {
  next_id += 1;
  return `${prefix}-${next_id}`;
}
