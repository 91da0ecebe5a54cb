// The page a PDF reader may show: a whole number from 1 to the page count (unknown count: from 1 on).
export function clamp_page(wanted: number, pages: number): number {
  if (!Number.isFinite(wanted)) return 1;
  const page = Math.trunc(wanted);
  if (page < 1) return 1;
  return pages > 0 ? Math.min(page, pages) : page;
}
