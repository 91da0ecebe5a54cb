import { afterEach, describe, expect, it, vi } from 'vitest';
import { SLICE_BUDGET_MS, Slicer } from './slices';

describe('slices', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('share one budget among the work started in one task; the next task and a resumed slice get their own', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    let now = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    const a = new Slicer();
    now += 5;
    const b = new Slicer(); // started later in the same task: it spends what is left of the task's budget
    now += SLICE_BUDGET_MS - 5;
    expect(a.spent()).toBe(true);
    expect(b.spent()).toBe(true);

    vi.runAllTimers(); // the task has ended
    now += 1;
    const c = new Slicer();
    now += SLICE_BUDGET_MS - 1;
    expect(c.spent()).toBe(false);
    now += 1;
    expect(c.spent()).toBe(true);

    const resumed = c.pause();
    await vi.runAllTimersAsync();
    await resumed;
    now += SLICE_BUDGET_MS - 1;
    expect(c.spent()).toBe(false);
  });
});
