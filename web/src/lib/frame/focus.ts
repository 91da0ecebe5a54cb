// Where the keyboard's focus goes when the content changes under it: to a view's own first control, its
// reader, else the content itself. Nothing is moved while an element has the focus.

// The first element shown in `root` that matches one of `selectors`, tried in order.
export function first_shown(root: HTMLElement | undefined, selectors: readonly string[]): HTMLElement | null {
  for (const selector of selectors) {
    for (const element of root?.querySelectorAll<HTMLElement>(selector) ?? []) {
      if (element.getClientRects().length > 0 && !element.closest('[hidden], [inert]')) return element;
    }
  }
  return null;
}

export interface FocusPlan {
  // Frames to wait for one of the selectors to be drawn (a view still loading).
  frames: number;
  // Also taken once the wait is over.
  then?: readonly string[];
  // Tried at once as well as on the next frames.
  at_once?: boolean;
}

// Focuses, once drawn, the first shown match of `selectors` in the root; when none came within the wait, the
// root itself. Returns what stops the wait.
export function focus_when_drawn(root: () => HTMLElement | undefined, selectors: readonly string[], plan: FocusPlan): () => void {
  let frames = 0;
  let request = 0;
  const place = () => {
    if (document.activeElement !== null && document.activeElement !== document.body) return;
    const waiting = frames++ < plan.frames;
    const target = first_shown(root(), waiting ? selectors : [...selectors, ...(plan.then ?? [])]);
    if (target) {
      if (!target.hasAttribute('tabindex') && target.tabIndex < 0) target.tabIndex = -1;
      target.focus();
    } else if (waiting) {
      request = requestAnimationFrame(place);
    } else {
      root()?.focus();
    }
  };
  if (plan.at_once) place();
  else request = requestAnimationFrame(place);
  return () => cancelAnimationFrame(request);
}
