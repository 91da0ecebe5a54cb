// Long work done in slices, so that no task keeps the page busy for long: a slice runs until its budget is
// spent, then the work waits for the next turn of the event loop, after input and drawing.

export const SLICE_BUDGET_MS = 8;

interface Scheduler {
  yield?: () => Promise<void>;
}

export function next_slice(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: Scheduler }).scheduler;
  if (scheduler?.yield) return scheduler.yield();
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// Tells when the running slice is spent; `pause()` waits for the next one when it is.
export class Slicer {
  private started = performance.now();

  constructor(private readonly budget = SLICE_BUDGET_MS) {}

  spent(): boolean {
    return performance.now() - this.started >= this.budget;
  }

  async pause(): Promise<void> {
    if (!this.spent()) return;
    await next_slice();
    this.started = performance.now();
  }
}
