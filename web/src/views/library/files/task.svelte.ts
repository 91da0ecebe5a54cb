// The one action of a dialog at a time: while it runs the dialog cannot be closed; when it succeeds `done`
// follows (closing the dialog, reading the library again); a failure stays shown in the dialog.
import { failure_text } from '../../../lib/i18n';

export class DialogTask {
  busy = $state(false);
  error = $state('');

  async run(work: () => Promise<void>, done: () => Promise<void> | void = () => undefined): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.error = '';
    try {
      await work();
      this.busy = false;
      await done();
    } catch (failure) {
      this.error = failure_text(failure);
      this.busy = false;
    }
  }
}
