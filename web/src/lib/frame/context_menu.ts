// The frame's context-menu host: views open their menus here, at the pointer.
import { writable } from 'svelte/store';

export interface MenuEntry {
  label: string;
  run: () => void;
  danger?: boolean;
  disabled?: boolean;
  // A line between groups of entries (its label and action are not used).
  separator?: boolean;
}

export interface ContextMenuState {
  x: number;
  y: number;
  entries: MenuEntry[];
}

export const context_menu = writable<ContextMenuState | null>(null);

// Opens a menu at a point: the pointer's, or beside the row for the keyboard's context-menu key.
export function open_context_menu_at(at: { x: number; y: number }, entries: MenuEntry[]): void {
  context_menu.set({ x: at.x, y: at.y, entries });
}

export function close_context_menu(): void {
  context_menu.set(null);
}

// The entries of a scope picker (the ask and search views): all files, then each folder, a check before
// the chosen ones; a folder's entry adds or removes it. `all` is the translated "全部文件".
export function scope_entries(
  scope: readonly string[],
  roots: readonly { path: string; name: string }[],
  all: string,
  set: (next: string[]) => void,
): MenuEntry[] {
  return [
    { label: (scope.length === 0 ? '✓ ' : '') + all, run: () => set([]) },
    ...roots.map((root) => ({
      label: `${scope.includes(root.path) ? '✓ ' : ''}${root.name}`,
      run: () => set(scope.includes(root.path) ? scope.filter((p) => p !== root.path) : [...scope, root.path]),
    })),
  ];
}
