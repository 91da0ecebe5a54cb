// Pop-ups that views and the dialogs the frame hosts keep open (a drop-down menu, the index history), and
// that the frame closes when work arrives from elsewhere: a quick-search hand-over shows its result in the
// window, never under a menu or dialog left open there.
import { signal } from '../signal';

const closers = signal();
// Registers what closes one open pop-up; the returned function takes it back.
export const on_dismiss = closers.on;
export const dismiss_pop_ups = closers.raise;

// A dialog taking over the window: the frame gives way to it (the narrow layout's drawer closes). A
// listener may name where the focus goes once the dialog closes, for when the place the focus came from has
// gone meanwhile (inside the closed drawer).
type HandOver = () => HTMLElement | null | undefined;
const hand_overs = new Set<HandOver>();

export function on_hand_over(listener: HandOver): () => void {
  hand_overs.add(listener);
  return () => void hand_overs.delete(listener);
}

export function hand_over(): HTMLElement | null {
  let fallback: HTMLElement | null = null;
  for (const listener of [...hand_overs]) fallback = listener() ?? fallback;
  return fallback;
}
