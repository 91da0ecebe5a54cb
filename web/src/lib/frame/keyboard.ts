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

// The quick-search shortcut as its stored text names it ("CommandOrControl+Shift+Space"), written as the
// keys read on this keyboard ("Ctrl+Shift+Space"); null for a text that names no key.
export function shortcut_label(text: string, mac = false): string | null {
  const tokens = text.split('+').map((token) => token.trim());
  if (tokens.length === 0 || tokens.some((token) => token === '')) return null;
  const words: Record<string, string> = {
    COMMANDORCONTROL: mac ? '⌘' : 'Ctrl', COMMANDORCTRL: mac ? '⌘' : 'Ctrl', CMDORCTRL: mac ? '⌘' : 'Ctrl',
    CMDORCONTROL: mac ? '⌘' : 'Ctrl', CONTROL: 'Ctrl', CTRL: 'Ctrl', ALT: 'Alt', OPTION: 'Alt', SHIFT: 'Shift',
    SUPER: 'Super', CMD: mac ? '⌘' : 'Super', COMMAND: mac ? '⌘' : 'Super',
  };
  const keys = tokens.map((token, i) => {
    const upper = token.toUpperCase();
    if (i < tokens.length - 1) return words[upper] ?? null;
    const code = /^(?:Key([A-Z])|Digit([0-9]))$/i.exec(token);
    if (code) return (code[1] ?? code[2] ?? '').toUpperCase();
    if (/^[a-z]$/i.test(token)) return token.toUpperCase();
    const named: Record<string, string> = { ESC: 'Esc', ESCAPE: 'Esc', UP: '↑', DOWN: '↓', LEFT: '←', RIGHT: '→' };
    return named[upper] ?? token;
  });
  if (keys.some((key) => key === null)) return null;
  return keys.join('+');
}
