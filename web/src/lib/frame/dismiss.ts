// Pop-ups that views and the dialogs the frame hosts keep open (a drop-down menu, the index history), and
// that the frame closes when work arrives from elsewhere: a quick-search hand-over shows its result in the
// window, never under a menu or dialog left open there.
import { signal } from '../signal';

const closers = signal();
// Registers what closes one open pop-up; the returned function takes it back.
export const on_dismiss = closers.on;
export const dismiss_pop_ups = closers.raise;
