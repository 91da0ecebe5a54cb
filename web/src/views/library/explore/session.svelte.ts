// The library view's session of its two modes, kept while the page lives (across view switches and the
// explore view's unmounting): the mode, the file browser's scroll position, and the explore graph with its
// history, the last graph reply and the strength. A session belongs to one folder: another folder starts
// its graph afresh. Graphs are replaced whole, never changed in place, so they are kept raw (a graph of
// thousands of documents is not made reactive item by item).
import type { ExploreGraph } from '../../../lib/records';
import { DEFAULT_STRENGTH, empty_graph, type GraphState } from './graph';

export type LibraryMode = 'files' | 'explore';

export class ExploreSession {
  mode = $state<LibraryMode>('files');
  file_scroll = 0;
  initialized = false;
  version = 0;
  graph = $state.raw<GraphState>(empty_graph());
  history = $state.raw<GraphState[]>([]);
  overview = $state.raw<ExploreGraph | null>(null);
  strength = $state(DEFAULT_STRENGTH);
  // The folder whose graph this is.
  scope: string | null = null;

  // Ready for a folder: the graph part starts afresh when the folder changed (mode and strength stay).
  for_scope(scope: string): this {
    if (this.scope !== scope) {
      this.scope = scope;
      this.file_scroll = 0;
      this.initialized = false;
      this.version = 0;
      this.graph = empty_graph();
      this.history = [];
      this.overview = null;
    }
    return this;
  }
}

export const library_session = new ExploreSession();
