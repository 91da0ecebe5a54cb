// WebKitGTK names the key of Shift+Tab (the X key ISO_Left_Tab) "Unidentified", with the code "Tab" and
// the key code 9. Every handler that waits for "Tab" misses it there: the dialogs' focus loop among them, so
// Shift+Tab on a dialog's first control left the dialog instead of going round to its last. A listener that
// runs before all others names the key of such an event "Tab".

type KeyFacts = Pick<KeyboardEvent, 'key' | 'code' | 'keyCode'>;

export function is_unnamed_tab(event: KeyFacts): boolean {
  return event.key === 'Unidentified' && (event.code === 'Tab' || event.keyCode === 9);
}

export function name_tab_key(event: KeyFacts): void {
  if (is_unnamed_tab(event)) Object.defineProperty(event, 'key', { value: 'Tab', configurable: true });
}

// Installed once by each page's start script, before anything else listens: a window listener of the
// capture phase runs ahead of those of the document and its elements.
export function install_tab_key_names(target: Pick<Window, 'addEventListener'> = window): void {
  const listener = (event: Event) => name_tab_key(event as KeyboardEvent);
  target.addEventListener('keydown', listener, true);
  target.addEventListener('keyup', listener, true);
}
