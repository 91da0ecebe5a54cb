// The quick-search shortcut as the settings page records it from a key press and as the pages show it.
import { signal } from '../signal';

export const DEFAULT_SHORTCUT = 'CommandOrControl+Shift+Space';

const RECORDABLE = /^(?:Key[A-Z]|Digit[0-9]|F(?:[1-9]|1[0-9]|2[0-4])|Space|Arrow(?:Up|Down|Left|Right)|Home|End|PageUp|PageDown|Enter|Backspace|Delete|Tab)$/;

export type KeyPress = Pick<KeyboardEvent, 'code' | 'ctrlKey' | 'altKey' | 'metaKey' | 'shiftKey' | 'repeat' | 'isComposing' | 'keyCode'>;

// The combination a key press names, or null: it needs Ctrl, Alt or Meta, no composition, no repeat, and a
// physical key of the recordable set. The text is "Super", "Control", "Alt", "Shift" (those held) and the
// key's code, joined by "+".
export function recorded_shortcut(event: KeyPress): string | null {
  if (event.isComposing || event.keyCode === 229 || event.repeat) return null;
  if (!event.ctrlKey && !event.altKey && !event.metaKey) return null;
  if (!RECORDABLE.test(event.code)) return null;
  const parts: string[] = [];
  if (event.metaKey) parts.push('Super');
  if (event.ctrlKey) parts.push('Control');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  parts.push(event.code);
  return parts.join('+');
}

const ARROWS: Record<string, string> = { ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→' };

// A shortcut text for display: "Ctrl + Shift + Space" (⌘, ⌥ and ⇧ on Apple systems).
export function shortcut_display(text: string, apple = false): string {
  return text
    .split('+')
    .map((token) => {
      if (token === 'CommandOrControl') return apple ? '⌘' : 'Ctrl';
      if (token === 'Super') return apple ? '⌘' : 'Win';
      if (token === 'Control') return 'Ctrl';
      if (token === 'Alt') return apple ? '⌥' : 'Alt';
      if (token === 'Shift') return apple ? '⇧' : 'Shift';
      if (token === 'Space') return 'Space';
      if (ARROWS[token]) return ARROWS[token];
      return token.replace(/^(?:Key|Digit)/, '');
    })
    .join(' + ');
}

export function is_apple(): boolean {
  return typeof navigator !== 'undefined' && /mac|iphone|ipad/i.test(navigator.platform || navigator.userAgent);
}

// The quick-search preferences were saved in this window (the settings dialog's group): what shows the
// shortcut elsewhere (the search view's hint) reads them again.
const saved = signal();
export const on_quick_search_saved = saved.on;
export const quick_search_saved = saved.raise;
