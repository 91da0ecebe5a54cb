// The document open in the editor and its life cycle: opened (a document, a stored draft, a new one),
// changed, saved by the mounted editor, and closed once it is settled — unchanged, saved, or its stored
// draft discarded after the save-document question.
import type { Draft } from '../records';
import type { StoreTransport } from './transport';

// The document open in the editor: the five `Draft` keys and, for an existing document, its other keys
// ("source_path"), which "put_draft" does not carry; `read_only` for a document that cannot be saved, with the
// reason when there is one to show.
export type EditorDocument = Draft & { source_path?: string; read_only?: boolean; read_only_reason?: string };

export type Answer = 'save' | 'discard' | 'cancel';

// The save-document question for the draft named `name`: `settle` carries out an answer (it throws when
// the save failed, and the question stays); the result says whether the draft may be left.
export type AskUnsaved = (name: string, settle: (answer: Answer) => Promise<boolean>) => Promise<boolean>;

// What the mounted editor does for the store: save its draft (throws on failure), cancel its autosave.
export interface Editor {
  save: () => Promise<void>;
  cancel_autosave: () => void;
}

export class DraftsStore {
  draft = $state<EditorDocument | null>(null);
  dirty = $state(false);
  // Counts the documents opened: each gets an editor of its own.
  opened = $state(0);
  // Told when the question's "不保存" closed the draft (the frame leaves the editor's view).
  discarded: (() => void) | null = null;
  #editor: Editor | null = null;
  #asking: Promise<boolean> | null = null;
  #transport: StoreTransport;
  #ask: AskUnsaved;

  constructor(transport: StoreTransport, ask: AskUnsaved) {
    this.#transport = transport;
    this.#ask = ask;
  }

  // The drafts stored by an earlier run: their edits never reached their documents.
  stored(): Promise<Draft[]> {
    return this.#transport.commands.list_drafts();
  }

  register(editor: Editor | null): void {
    this.#editor = editor;
  }

  get can_save(): boolean {
    return this.#editor !== null;
  }

  save(): Promise<void> {
    return this.#editor ? this.#editor.save() : Promise.resolve();
  }

  set_dirty(dirty: boolean): void {
    this.dirty = dirty && this.draft !== null;
  }

  // The editor's document after a save (its new path, version, name).
  update(document: EditorDocument): void {
    if (this.draft !== null) this.draft = document;
  }

  // Opens a document (or a stored draft, `dirty`) once the open one is settled; false when the user kept it.
  async open(document: EditorDocument, options: { dirty?: boolean; settled?: boolean } = {}): Promise<boolean> {
    if (!options.settled && !(await this.confirm_unsaved())) return false;
    this.#editor?.cancel_autosave();
    this.draft = document;
    this.dirty = options.dirty === true;
    this.opened += 1;
    return true;
  }

  async close(): Promise<boolean> {
    if (!(await this.confirm_unsaved())) return false;
    this.#editor?.cancel_autosave();
    this.draft = null;
    this.dirty = false;
    return true;
  }

  clear(): void {
    this.draft = null;
    this.dirty = false;
  }

  // Resolves true when the open draft may be left (saved, discarded or unchanged); one question at a time.
  confirm_unsaved(): Promise<boolean> {
    const draft = this.draft;
    if (draft === null || !this.dirty) return Promise.resolve(true);
    if (this.#asking) return Promise.resolve(false);
    const asking = this.#ask(draft.name, (answer) => this.#settle(answer));
    this.#asking = asking;
    void asking.finally(() => {
      if (this.#asking === asking) this.#asking = null;
    }).catch(() => undefined);
    return asking;
  }

  get asking(): boolean {
    return this.#asking !== null;
  }

  async #settle(answer: Answer): Promise<boolean> {
    if (answer === 'cancel') return false;
    if (answer === 'save') {
      // Without a mounted editor there is nothing unsaved left to write.
      await this.save();
      this.dirty = false;
      return true;
    }
    this.#editor?.cancel_autosave();
    if (this.draft) await this.#transport.commands.delete_draft({ path: this.draft.path });
    this.draft = null;
    this.dirty = false;
    this.discarded?.();
    return true;
  }
}
