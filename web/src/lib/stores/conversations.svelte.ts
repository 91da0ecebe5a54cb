// The conversation list: loaded once and again on "history-changed"; a conversation that a reply carries
// takes its place at once.
import type { Conversation } from '../records';
import { ListStore } from './list.svelte';
import type { StoreTransport } from './transport';

export class ConversationsStore extends ListStore<Conversation> {
  constructor(transport: StoreTransport) {
    super(transport, 'history-changed', (commands) => commands.list_conversations(), (conversation) => conversation.id);
  }

  // A conversation as a reply gave it, in place of the listed one (or first, when new). The service's
  // "history-changed" came before the reply: a read it started already holds the conversation.
  put(conversation: Conversation): void {
    const at = this.list.findIndex((c) => c.id === conversation.id);
    this.list = at < 0 ? [conversation, ...this.list] : this.list.map((c, i) => (i === at ? conversation : c));
  }
}
