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

// The budget is the task's, not each piece of work's: components that all start rendering in one task (a
// frame that mounts a dozen of them) share it, and the later ones wait for a slice of their own instead of
// each spending a full budget in the same task.
let task_start: number | null = null;

function task_started(): number {
  if (task_start === null) begin_task();
  return task_start!;
}

function begin_task(): void {
  const first = task_start === null;
  task_start = performance.now();
  // Forgotten when this task has ended, so that the next task starts a budget of its own.
  if (first) setTimeout(() => (task_start = null), 0);
}

// Counts the running task's work from now on, when no work of this task counted yet: a reply that renders a
// long list calls it first, so that what renders after the list in the same task (a preview's Markdown)
// finds the budget spent and waits for a slice of its own.
export function begin_budget(): void {
  task_started();
}

// Tells when the running slice is spent; `pause()` waits for the next one when it is.
export class Slicer {
  constructor(private readonly budget = SLICE_BUDGET_MS) {
    task_started();
  }

  spent(): boolean {
    return performance.now() - task_started() >= this.budget;
  }

  async pause(): Promise<void> {
    if (!this.spent()) return;
    await next_slice();
    // The work goes on in a task of its own.
    begin_task();
  }
}
