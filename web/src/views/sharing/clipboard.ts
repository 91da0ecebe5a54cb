// A share code in the clipboard: when the desktop window takes the focus, the desktop's own clipboard check
// ("share_clipboard") is asked for a code; a new one opens the share dialog to receive it. Nothing is asked
// while the frame is quiet (starting, or a dialog open) or a check is still out.
import * as commands from '../../lib/commands';
import { failure_text } from '../../lib/i18n';

export function watch_clipboard(options: { quiet: () => boolean; open: (code: string) => void }): () => void {
  let checking = false;
  let last = '';
  const check = async () => {
    if (checking || options.quiet()) return;
    checking = true;
    try {
      const code = await commands.share_clipboard();
      if (code && code !== last) {
        last = code;
        options.open(code);
      }
    } catch (error) {
      console.warn(failure_text(error));
    } finally {
      checking = false;
    }
  };
  const focus = () => void check();
  window.addEventListener('focus', focus);
  return () => window.removeEventListener('focus', focus);
}
