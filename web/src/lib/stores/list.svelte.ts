// A list the service keeps, mirrored here: loaded once and again on the event that says it changed, the
// reads coalesced (events during a read cause at most one more) and a read that a newer one overtook
// dropped. Items whose fields did not change keep their objects across reads.
import type { AppEvents } from '../records';
import { CoalescedReload } from '../frame/reload';
import { merge_list } from '../frame/merge';
import { Subscriptions, type Commands, type StoreTransport } from './transport';

export class ListStore<T> {
  list = $state<T[]>([]);
  #subscriptions = new Subscriptions();
  #reloader: CoalescedReload<T[]>;
  #transport: StoreTransport;
  #event: keyof AppEvents;

  constructor(transport: StoreTransport, event: keyof AppEvents, read: (commands: Commands) => Promise<T[]>, key: (item: T) => string) {
    this.#transport = transport;
    this.#event = event;
    this.#reloader = new CoalescedReload(
      () => read(transport.commands),
      (list) => {
        this.list = merge_list(this.list, list, key);
      },
    );
  }

  reload(): Promise<void> {
    return this.#reloader.request();
  }

  follow(failed: (error: unknown) => void): Promise<void> {
    return this.#subscriptions.add(this.#transport.listen(this.#event, () => void this.reload().catch(failed)));
  }

  // Everything forgotten; a read in flight is dropped.
  clear(): void {
    this.#reloader.bump();
    this.list = [];
  }

  stop(): void {
    this.#reloader.stop();
    this.#subscriptions.release();
  }
}
