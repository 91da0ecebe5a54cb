// Which documents of the graph carry their name, and on which side: no two names cover each other, none runs
// out of the canvas or under the controls laid over it. Names are placed in order of priority (the focused
// document first, then by degree), each to the right of its dot where it fits there, else to its left;
// a name that fits nowhere is left out (the pointer still shows it).

export interface LabelCandidate {
  key: string;
  // The dot's centre and radius, in canvas pixels.
  x: number;
  y: number;
  radius: number;
  // The name's width in canvas pixels.
  width: number;
  // Placed first: the focused document; then the higher the earlier.
  priority: number;
  forced?: boolean;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export type LabelSide = 'right' | 'left';

// Room between a dot and its name, the height a name takes, and the space kept around it.
export const LABEL_MARGIN = 5;
export const LABEL_HEIGHT = 16;
const GAP = 3;
// The cells of the occupancy grid (pixels); a name spans a few.
const CELL = 48;

class Occupied {
  private readonly cells = new Map<number, Box[]>();

  private *cells_of(box: Box): Iterable<number> {
    const x0 = Math.floor(box.left / CELL);
    const x1 = Math.floor(box.right / CELL);
    const y0 = Math.floor(box.top / CELL);
    const y1 = Math.floor(box.bottom / CELL);
    for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) yield (y + 4096) * 8192 + (x + 4096);
  }

  covers(box: Box): boolean {
    for (const cell of this.cells_of(box)) {
      for (const other of this.cells.get(cell) ?? []) {
        if (box.left < other.right && other.left < box.right && box.top < other.bottom && other.top < box.bottom) return true;
      }
    }
    return false;
  }

  add(box: Box): void {
    for (const cell of this.cells_of(box)) {
      const list = this.cells.get(cell);
      if (list) list.push(box);
      else this.cells.set(cell, [box]);
    }
  }
}

function box_of(c: LabelCandidate, side: LabelSide): Box {
  const start = c.radius + LABEL_MARGIN;
  const top = c.y - LABEL_HEIGHT / 2 - GAP;
  const bottom = c.y + LABEL_HEIGHT / 2 + GAP;
  return side === 'right'
    ? { left: c.x + start - GAP, top, right: c.x + start + c.width + GAP, bottom }
    : { left: c.x - start - c.width - GAP, top, right: c.x - start + GAP, bottom };
}

const inside = (box: Box, width: number, height: number): boolean =>
  box.left >= 0 && box.top >= 0 && box.right <= width && box.bottom <= height;

// The side of each placed name, by key. `reserved` are the canvas areas under other controls.
export function place_labels(candidates: LabelCandidate[], width: number, height: number, reserved: Box[] = []): Map<string, LabelSide> {
  const placed = new Map<string, LabelSide>();
  const taken = new Occupied();
  const blocked = new Occupied();
  for (const box of reserved) blocked.add(box);
  const order = [...candidates].sort((a, b) => Number(b.forced ?? false) - Number(a.forced ?? false) || b.priority - a.priority);
  for (const c of order) {
    if (c.width <= 0) continue;
    const right = box_of(c, 'right');
    const left = box_of(c, 'left');
    const fits = (box: Box) => inside(box, width, height) && !blocked.covers(box) && !taken.covers(box);
    // A forced name (the focused document's) is shown even where it meets others, on the side inside the
    // canvas if one is.
    const side: LabelSide | null = fits(right) ? 'right' : fits(left) ? 'left' : !c.forced ? null : inside(right, width, height) || !inside(left, width, height) ? 'right' : 'left';
    if (!side) continue;
    placed.set(c.key, side);
    taken.add(side === 'right' ? right : left);
  }
  return placed;
}
