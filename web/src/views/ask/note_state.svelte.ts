// The main window's note detail: which note's details are shown, loaded for the document open in the
// editor; the load counter keeps only the reply of the latest load.
import * as commands from '../../lib/commands';
import type { NoteDetail } from '../../lib/records';
import { is_note_text } from './notes';

export class NoteDetails {
  detail = $state.raw<NoteDetail | null>(null);
  checking = $state(false);
  #counter = 0;
  #get: (args: { path: string }) => Promise<NoteDetail>;

  constructor(get: (args: { path: string }) => Promise<NoteDetail> = commands.get_note) {
    this.#get = get;
  }

  // A Markdown document opened in the editor: its details when it is a note.
  opened(path: string, text: string): void {
    this.detail = null;
    if (is_note_text(text)) void this.load(path);
    else this.#counter += 1;
  }

  // Any other reader: the details go and a pending load is discarded.
  closed(): void {
    this.detail = null;
    this.#counter += 1;
  }

  async load(path: string): Promise<void> {
    const mine = ++this.#counter;
    try {
      const detail = await this.#get({ path });
      if (mine === this.#counter) this.detail = detail;
    } catch {
      if (mine === this.#counter) this.detail = null;
    }
  }
}

let shared: NoteDetails | null = null;
export function note_details(): NoteDetails {
  shared ??= new NoteDetails();
  return shared;
}
