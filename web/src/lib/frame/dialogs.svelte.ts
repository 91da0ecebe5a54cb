// The dialog host's book: `dialogs.open(Component, props)` shows a dialog and resolves with what it closed
// with (its `onclose(result)`; undefined when closed without one). While any modal dialog is open — one
// opened here, or any `Dialog` mounted elsewhere — the page behind it is inert, and when the last one closes
// the focus goes back where it was when the first one opened.
import { tick, untrack, type Component } from 'svelte';

// A dialog loaded on first use (its own chunk): `lazy(() => import('./X.svelte'))`.
export interface Lazy<P extends Record<string, any>> {
  readonly load: () => Promise<{ default: Component<P> }>;
}
export const lazy = <P extends Record<string, any>>(load: () => Promise<{ default: Component<P> }>): Lazy<P> => ({ load });

// What a dialog opened through the host is given beside its own props.
export interface Closes<R> {
  onclose: (result?: R) => void;
}
type Result<P> = P extends Closes<infer R> ? R : never;

export interface OpenDialog {
  readonly id: number;
  readonly load: () => Promise<{ default: Component<Record<string, unknown>> }>;
  readonly props: Record<string, unknown>;
}

class Dialogs {
  open_dialogs = $state<OpenDialog[]>([]);
  #held = $state(0);
  #next = 0;
  #settle = new Map<number, (result: unknown) => void>();
  #came_from: HTMLElement | null = null;
  #pending: (() => HTMLElement | null) | null = null;

  // Whether a modal dialog is open: the page behind is then inert.
  get modal(): boolean {
    return this.#held > 0;
  }

  open<P extends Closes<never>>(dialog: Component<P> | Lazy<P>, props: NoInfer<Omit<P, 'onclose'>>): Promise<Result<P> | undefined> {
    const id = (this.#next += 1);
    const load = (typeof dialog === 'object' ? dialog.load : () => Promise.resolve({ default: dialog })) as OpenDialog['load'];
    return new Promise((resolve) => {
      this.#settle.set(id, resolve as (result: unknown) => void);
      const onclose = (result?: unknown) => this.close(id, result);
      this.open_dialogs = [...this.open_dialogs, { id, load, props: { ...props, onclose } }];
    });
  }

  close(id: number, result?: unknown): void {
    const settle = this.#settle.get(id);
    if (!settle) return;
    this.#settle.delete(id);
    this.open_dialogs = this.open_dialogs.filter((dialog) => dialog.id !== id);
    settle(result);
  }

  // Every dialog of the host closed without a result (all data cleared, a hand-over from elsewhere).
  close_all(): void {
    for (const dialog of [...this.open_dialogs]) this.close(dialog.id);
  }

  // A modal dialog shown: the page behind goes inert until the returned release. Called from an effect,
  // which must not come to depend on the count it changes.
  hold(): () => void {
    untrack(() => {
      if (this.#held === 0 && typeof document !== 'undefined') {
        const focused = document.activeElement;
        this.#came_from = focused instanceof HTMLElement && focused !== document.body ? focused : null;
      }
      this.#held += 1;
    });
    let released = false;
    return () => {
      if (released) return;
      released = true;
      untrack(() => {
        this.#held -= 1;
        if (this.#held === 0) this.#return_focus();
      });
    };
  }

  // The focus for when a dialog closed: where `pick` says, at once when that place is live (inside another
  // dialog), else once the page behind is live again.
  focus_when_live(pick: () => HTMLElement | null): void {
    const now = pick();
    if (now && now.isConnected && !now.closest('[inert]')) {
      now.focus({ preventScroll: true });
      return;
    }
    this.#pending = pick;
    if (this.#held === 0) this.#return_focus();
  }

  // Once the page is live again (the inert attribute gone), the focus goes where the closed dialog said, or
  // back where it was when the first dialog opened, unless something else took it meanwhile.
  #return_focus(): void {
    const pick = this.#pending;
    const came_from = this.#came_from;
    this.#pending = null;
    this.#came_from = null;
    void tick().then(() => {
      if (this.#held > 0) return;
      const now = document.activeElement;
      const target = pick?.() ?? came_from;
      if (!pick && now && now !== document.body && now.isConnected) return;
      if (target && target.isConnected && !target.closest('[inert]')) target.focus({ preventScroll: true });
    });
  }
}

export const dialogs = new Dialogs();
