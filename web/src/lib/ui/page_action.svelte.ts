// One action of a settings page at a time: `busy` while it runs; each clears what the last one said and
// leaves its report (a text with its value) or the failure's text.
import { failure_text } from '../i18n';

export interface Report {
  key: string;
  value: string;
}

export class PageAction {
  busy = $state(false);
  error = $state('');
  report = $state<Report | null>(null);

  async run(action: () => Promise<Report | null>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.error = '';
    this.report = null;
    try {
      this.report = await action();
    } catch (failure) {
      this.error = failure_text(failure);
    } finally {
      this.busy = false;
    }
  }
}
