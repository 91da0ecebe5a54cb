// The line starts of a text, found a slice at a time so that a 20 MB text never blocks the page.
import { Slicer } from '../scheduling/slices';

export class LineIndex {
  private starts: Uint32Array;
  count = 0;

  private constructor(readonly text: string, starts: Uint32Array, count: number) {
    this.starts = starts;
    this.count = count;
  }

  // Lines are counted from 0 here; the last line may be empty (a text that ends with a line break).
  static async build(text: string, cancelled: () => boolean = () => false): Promise<LineIndex | null> {
    let starts = new Uint32Array(1024);
    let count = 1;
    starts[0] = 0;
    const slicer = new Slicer();
    const STEP = 1 << 20;
    for (let from = 0; from < text.length; from += STEP) {
      const to = Math.min(text.length, from + STEP);
      for (let at = text.indexOf('\n', from); at !== -1 && at < to; at = text.indexOf('\n', at + 1)) {
        if (count === starts.length) {
          const grown = new Uint32Array(starts.length * 2);
          grown.set(starts);
          starts = grown;
        }
        starts[count] = at + 1;
        count += 1;
      }
      if (slicer.spent()) {
        await slicer.pause();
        if (cancelled()) return null;
      }
    }
    return new LineIndex(text, starts, count);
  }

  static sync(text: string): LineIndex {
    const starts: number[] = [0];
    for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) starts.push(at + 1);
    return new LineIndex(text, Uint32Array.from(starts), starts.length);
  }

  start(line: number): number {
    return this.starts[Math.max(0, Math.min(line, this.count - 1))]!;
  }

  // End of the line's text, without its line break.
  end(line: number): number {
    if (line + 1 >= this.count) return this.text.length;
    const next = this.starts[line + 1]!;
    return this.text.charCodeAt(next - 2) === 13 ? next - 2 : next - 1;
  }

  // The line that holds text position `position`.
  line_of(position: number): number {
    let low = 0;
    let high = this.count - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (this.starts[mid]! <= position) low = mid;
      else high = mid - 1;
    }
    return low;
  }
}
