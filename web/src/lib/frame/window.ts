// The window of a frameless desktop window: dragged by its header and sidebar top, and its three buttons.
import { browser_mode } from '../mode';
import { shell_api } from '../transport';

const is_windows = typeof navigator !== 'undefined' && /win/i.test(navigator.platform || navigator.userAgent);
export const frameless = !browser_mode && is_windows;

export function start_window_drag(event: PointerEvent): void {
  if (!frameless || event.button !== 0) return;
  if ((event.target as Element).closest('button, a, input, [role="tab"], nav')) return;
  void shell_api()?.window.startDragging();
}
