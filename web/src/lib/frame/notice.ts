// The hide timer of the notice bar: 3 s, or 8 s with an action, counted from when the notice was shown or
// the pointer or focus last left it; paused while the page is hidden or the pointer or focus is on the bar.

export const NOTICE_MS = 3000;
export const NOTICE_ACTION_MS = 8000;

export class NoticeTimer {
  #timer: ReturnType<typeof setTimeout> | null = null;
  #hover = false;
  #focus = false;
  #hidden = false;
  #duration = NOTICE_MS;
  #on_expire: () => void;

  constructor(on_expire: () => void) {
    this.#on_expire = on_expire;
  }

  start(with_action: boolean, page_hidden: boolean): void {
    this.#duration = with_action ? NOTICE_ACTION_MS : NOTICE_MS;
    this.#hover = false;
    this.#focus = false;
    this.#hidden = page_hidden;
    this.#restart();
  }

  set_hover(on: boolean): void {
    this.#hover = on;
    this.#restart();
  }

  set_focus(on: boolean): void {
    this.#focus = on;
    this.#restart();
  }

  set_page_hidden(hidden: boolean): void {
    this.#hidden = hidden;
    this.#restart();
  }

  cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #restart(): void {
    this.cancel();
    if (this.#hover || this.#focus || this.#hidden) return;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#on_expire();
    }, this.#duration);
  }
}

export interface Notice {
  id: number;
  text: string;
  values?: Record<string, unknown>;
  action?: () => void;
}
