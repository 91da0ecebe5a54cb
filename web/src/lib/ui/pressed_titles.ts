// A native tooltip (an element's title) is drawn by the browser for as long as the pointer rests on its
// element, so a press that opens a menu or a dialog left it drawn over what had opened. From a press until
// the pointer leaves the element, its title is held back; it comes back as it was, unless the page set a new
// one meanwhile.

const held = new WeakMap<Element, string>();

function restore(element: Element): void {
  const title = held.get(element);
  held.delete(element);
  if (title !== undefined && !element.hasAttribute('title')) element.setAttribute('title', title);
}

export function hold_title(target: EventTarget | null): void {
  const element = target instanceof Element ? target.closest('[title]') : null;
  if (!element || held.has(element)) return;
  held.set(element, element.getAttribute('title') ?? '');
  element.removeAttribute('title');
  element.addEventListener('pointerleave', () => restore(element), { once: true });
}

// Installed once by each page's start script.
export function install_pressed_titles(target: Pick<Window, 'addEventListener'> = window): void {
  target.addEventListener('pointerdown', (event) => hold_title(event.target), true);
}
