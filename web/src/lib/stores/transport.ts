// What the stores reach the program through: the typed command wrappers and the typed events. The live one
// rides on the page's transport; the stores' tests hand in a fake.
import * as commands from '../commands';
import type { AppEvents } from '../records';
import { event_listen } from '../commands/events';
import { listen_data_changed, type Unsubscribe } from '../transport';

export type Commands = typeof commands;
export type Listen = <K extends keyof AppEvents>(name: K, handler: (payload: AppEvents[K]) => void) => Promise<Unsubscribe>;

export interface StoreTransport {
  commands: Commands;
  listen: Listen;
}

export const live: StoreTransport = {
  commands,
  // "data-changed" has many listeners across the interface: they share one subscription.
  listen: (name, handler) =>
    name === 'data-changed' ? listen_data_changed(() => handler(null as never)) : event_listen(name, (event) => handler(event.payload)),
};

// The subscriptions of one store: released together; one that completes after the release goes at once.
export class Subscriptions {
  #held: Unsubscribe[] = [];
  #released = false;

  async add(subscription: Promise<Unsubscribe>): Promise<void> {
    const unsubscribe = await subscription;
    if (this.#released) unsubscribe();
    else this.#held.push(unsubscribe);
  }

  release(): void {
    this.#released = true;
    for (const unsubscribe of this.#held.splice(0)) unsubscribe();
  }
}
