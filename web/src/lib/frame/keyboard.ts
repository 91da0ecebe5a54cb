// The frame's part of the window's keyboard table. Nothing while the tutorial is open; while a dialog is
// open Escape is left to that dialog, but Ctrl/Cmd + K still switches to search.
import type { View } from './start';

export interface KeyState {
  tutorial_open: boolean;
  dialog_open: boolean;
  narrow: boolean;
  drawer_open: boolean;
  view: View;
  read_only?: boolean;
}

export type KeyAction = 'close-drawer' | 'search' | 'new-conversation' | 'save-draft';

export function frame_key_action(
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>,
  state: KeyState,
): KeyAction | null {
  if (state.tutorial_open) return null;
  const command = (event.ctrlKey || event.metaKey) && !event.altKey;
  if (event.key === 'Escape' && !command) {
    if (state.dialog_open) return null;
    if (state.narrow && state.drawer_open) return 'close-drawer';
    return null;
  }
  if (!command || event.shiftKey) return null;
  const key = event.key.toLowerCase();
  if (key === 'k') return 'search';
  if (key === 'n') return 'new-conversation';
  if (key === 's' && state.view === 'editor' && !state.read_only) return 'save-draft';
  return null;
}
