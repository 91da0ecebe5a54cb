// The main window's layout: narrow (the sidebar as a drawer, below 681 px) or wide, the drawer open or not,
// the wide sidebar compact or not.
import { tick } from 'svelte';

export class Layout {
  narrow = $state(typeof matchMedia === 'function' && matchMedia('(max-width: 680px)').matches);
  drawer_open = $state(false);
  compact = $state(false);
  // The header's drawer button and the drawer's own toggle: the focus moves between them.
  header_button: HTMLButtonElement | null = null;
  drawer_button: HTMLButtonElement | null = null;

  async open_drawer(): Promise<void> {
    this.drawer_open = true;
    await tick();
    this.drawer_button?.focus();
  }

  async close_drawer(): Promise<void> {
    if (!this.drawer_open) return;
    this.drawer_open = false;
    await tick();
    this.header_button?.focus();
  }

  // Follows the window's width; returns the release.
  follow(): () => void {
    const query = matchMedia('(max-width: 680px)');
    const change = () => {
      this.narrow = query.matches;
      if (!this.narrow) this.drawer_open = false;
    };
    query.addEventListener('change', change);
    return () => query.removeEventListener('change', change);
  }
}
