// A path cut at its start to fit a width: "…" and as much of its end as fits, measured by `measure`.
export const ELLIPSIS = '…';

export function fit_end(text: string, width: number, measure: (text: string) => number): string {
  if (measure(text) <= width) return text;
  const points = Array.from(text);
  // The largest count of trailing code points that fits after the ellipsis.
  let low = 0;
  let high = points.length - 1;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (measure(ELLIPSIS + points.slice(points.length - middle).join('')) <= width) low = middle;
    else high = middle - 1;
  }
  return ELLIPSIS + points.slice(points.length - low).join('');
}
