// The frame's context-menu host: views open their menus here, at the pointer.
import { writable } from 'svelte/store';

export interface MenuEntry {
  label: string;
  run: () => void;
  danger?: boolean;
  disabled?: boolean;
}

export interface ContextMenuState {
  x: number;
  y: number;
  entries: MenuEntry[];
}

export const context_menu = writable<ContextMenuState | null>(null);

export function open_context_menu(event: MouseEvent, entries: MenuEntry[]): void {
  event.preventDefault();
  context_menu.set({ x: event.clientX, y: event.clientY, entries });
}

export function close_context_menu(): void {
  context_menu.set(null);
}
