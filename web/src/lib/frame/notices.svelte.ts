// The notice bar's one notice: the newest replaces the one shown.
import { failure_text } from '../i18n';
import type { Notice } from './notice';

class Notices {
  current = $state<Notice | null>(null);
  #id = 0;

  show(text: string, action?: () => void, values?: Record<string, unknown>): void {
    this.#id += 1;
    const next: Notice = { id: this.#id, text };
    if (values) next.values = values;
    if (action) next.action = action;
    this.current = next;
  }

  dismiss(): void {
    this.current = null;
  }
}

export const notices = new Notices();
export const show_notice = (text: string, action?: () => void, values?: Record<string, unknown>) => notices.show(text, action, values);
export const notify_failure = (error: unknown) => notices.show(failure_text(error));
