import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NoticeTimer } from './notice';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('notice hide timer', () => {
  it('hides after 3 s, or 8 s with an action, counted from when the pointer or focus left', () => {
    let hidden = 0;
    const timer = new NoticeTimer(() => (hidden += 1));
    timer.start(false, false);
    vi.advanceTimersByTime(2999);
    expect(hidden).toBe(0);
    vi.advanceTimersByTime(1);
    expect(hidden).toBe(1);

    timer.start(true, false);
    vi.advanceTimersByTime(5000);
    timer.set_hover(true);
    vi.advanceTimersByTime(60000);
    timer.set_focus(true);
    timer.set_hover(false);
    vi.advanceTimersByTime(60000);
    expect(hidden).toBe(1);
    timer.set_focus(false);
    vi.advanceTimersByTime(7999);
    expect(hidden).toBe(1);
    vi.advanceTimersByTime(1);
    expect(hidden).toBe(2);
  });

  it('does not run while the page is hidden and starts again when it shows', () => {
    let hidden = 0;
    const timer = new NoticeTimer(() => (hidden += 1));
    timer.start(false, true);
    vi.advanceTimersByTime(60000);
    expect(hidden).toBe(0);
    timer.set_page_hidden(false);
    vi.advanceTimersByTime(3000);
    expect(hidden).toBe(1);
  });
});
