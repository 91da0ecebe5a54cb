// Page benchmarks' view of a Chromium trace: the renderer main thread's tasks, every one of them (the Long
// Tasks API shows only those over 50 ms). Record with `browser.startTracing(page, TASK_TRACE)` and read the
// buffer `browser.stopTracing()` gives back.
export const TASK_TRACE = { categories: ['toplevel'] };

// The durations (ms, whole) of the page's main-thread tasks in the trace, longest first.
export function main_thread_tasks(buffer) {
  const events = JSON.parse(buffer.toString()).traceEvents ?? [];
  const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  return events
    .filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && mains.has(`${e.pid}:${e.tid}`))
    .map((e) => Math.round((e.dur ?? 0) / 1000))
    .sort((a, b) => b - a);
}
