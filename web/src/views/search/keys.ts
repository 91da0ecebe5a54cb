// The search view's part of the window's keyboard: Escape closes the passage picker or the find bar, else
// moves between the preview and the summary; Ctrl/Cmd+F opens find in the preview, Ctrl/Cmd+G goes to its
// next match (Shift: the previous one).

export interface SearchKeyState {
  dialog_open: boolean;
  picker_open: boolean;
  find_open: boolean;
  has_preview: boolean;
  summary_available: boolean;
  // The focus rests in a text field, an editable area or a list other than the result list.
  focus_in_field: boolean;
}

export type SearchKeyAction = 'close-picker' | 'close-find' | 'toggle-summary' | 'find' | 'find-next' | 'find-previous';

export function search_key_action(
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'> & Partial<Pick<KeyboardEvent, 'defaultPrevented'>>,
  state: SearchKeyState,
): SearchKeyAction | null {
  // A key something else took (the Escape that closed a dialog or a menu, which may be gone already) is theirs.
  if (state.dialog_open || event.defaultPrevented) return null;
  const command = (event.ctrlKey || event.metaKey) && !event.altKey;
  if (event.key === 'Escape' && !command) {
    if (state.picker_open) return 'close-picker';
    if (state.find_open) return 'close-find';
    if (state.has_preview && state.summary_available && !state.focus_in_field) return 'toggle-summary';
    return null;
  }
  if (!command || !state.has_preview) return null;
  const key = event.key.toLowerCase();
  if (key === 'f' && !event.shiftKey) return 'find';
  if (key === 'g') return event.shiftKey ? 'find-previous' : 'find-next';
  return null;
}

// Whether the element with the focus is a text field, an editable area or a list other than the result list.
export function focus_in_field(element: Element | null): boolean {
  if (!element) return false;
  if (element.closest('[data-result-list]')) return false;
  if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement) return true;
  if ((element as HTMLElement).isContentEditable) return true;
  return element.closest('[role="listbox"], [role="list"], [role="tree"], [role="grid"]') !== null;
}
