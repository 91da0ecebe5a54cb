// The reading-levels panel of one editor, as the editor's toggle and the panel share it: the panel's logic
// (panel.ts) wired to the commands, the fold progress events and the editor's content.
import * as commands from '../../../lib/commands';
import { event_listen } from '../../../lib/commands/events';
import { random_uuid } from '../../../lib/transport/uuid';
import { extract, file_name_of, type Extraction } from './extract';
import { FoldPanel, read_progress, type PanelView } from './panel';

export interface EditorSide {
  // The editor's rendered content element, and the element whose scroll position the panel keeps.
  content(): Element | null;
  sheet(): HTMLElement | null;
  path(): string;
}

export const READER_SCHEME = 'nuv-reader';

export class ReadingLevels {
  view: PanelView = $state(null as unknown as PanelView);
  readonly panel: FoldPanel;
  private scroll = 0;

  constructor(editor: EditorSide) {
    const empty_content = () => document.createElement('div');
    this.panel = new FoldPanel(
      {
        extract: (): Extraction => extract(editor.content() ?? empty_content(), file_name_of(editor.path())),
        fold: (id, document) => commands.fold_document({ id, document }),
        cancel: (id) => commands.cancel_query({ id }),
        listen: (handler) =>
          event_listen('document-fold-progress', (event) => {
            const progress = read_progress(event.payload);
            if (progress) handler(progress);
          }),
        new_id: random_uuid,
        every: (ms, tick) => {
          const timer = setInterval(tick, ms);
          return () => clearInterval(timer);
        },
        save_scroll: () => {
          this.scroll = editor.sheet()?.scrollTop ?? 0;
        },
        restore_scroll: async () => {
          await new Promise((resolve) => requestAnimationFrame(resolve));
          const sheet = editor.sheet();
          if (sheet) sheet.scrollTop = this.scroll;
        },
        log: (error) => console.warn(error),
      },
      (view) => (this.view = view),
    );
    this.view = this.panel.state;
  }
}
