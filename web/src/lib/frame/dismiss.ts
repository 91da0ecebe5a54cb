// Pop-ups that views and the dialogs the frame hosts keep open (a drop-down menu, the index history), and
// that the frame closes when work arrives from elsewhere: a quick-search hand-over shows its result in the
// window, never under a menu or dialog left open there.
const closers = new Set<() => void>();

// Registers what closes one open pop-up; the returned function takes it back.
export function on_dismiss(close: () => void): () => void {
  closers.add(close);
  return () => void closers.delete(close);
}

export function dismiss_pop_ups(): void {
  for (const close of [...closers]) close();
}
