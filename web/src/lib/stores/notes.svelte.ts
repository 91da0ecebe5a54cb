// The notes of the whole library ("list_notes" with no scope): loaded once and again on "data-changed". A
// service that cannot list notes leaves the list empty.
import type { NoteSummary } from '../records';
import { ListStore } from './list.svelte';
import type { StoreTransport } from './transport';

export class NotesStore extends ListStore<NoteSummary> {
  constructor(transport: StoreTransport) {
    super(transport, 'data-changed', (commands) => commands.list_notes({ scope: null }).catch((): NoteSummary[] => []), (note) => note.path);
  }
}
