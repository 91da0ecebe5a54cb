// The icon symbols of the library's entries: put into the page once, on first use, and kept.
import { mount } from 'svelte';
import EntrySprite from './EntrySprite.svelte';

let placed = false;

export function ensure_sprite(): void {
  if (placed || typeof document === 'undefined') return;
  placed = true;
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  document.body.append(host);
  mount(EntrySprite, { target: host });
}
