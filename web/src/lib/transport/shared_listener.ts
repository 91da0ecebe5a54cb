import type { EventHandler, Unsubscribe } from './types';

type Listen = (name: string, handler: EventHandler) => Promise<Unsubscribe>;

// Many parts of the interface want one event; they share one underlying subscription. Callbacks run in
// joining order over a copy of the set taken when the event arrives. A failed subscription is forgotten, so
// the next caller tries again.
export function shared_listener(listen: Listen, name: string): (callback: () => void) => Promise<Unsubscribe> {
  const callbacks = new Set<{ run: () => void }>();
  let shared: Promise<Unsubscribe> | null = null;
  return async (callback) => {
    const entry = { run: callback };
    callbacks.add(entry);
    if (shared === null) {
      shared = listen(name, () => {
        for (const member of [...callbacks]) {
          try {
            member.run();
          } catch (error) {
            console.error(error);
          }
        }
      });
    }
    const current = shared;
    try {
      await current;
    } catch (error) {
      callbacks.delete(entry);
      if (shared === current) shared = null;
      throw error;
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      callbacks.delete(entry);
      if (callbacks.size === 0 && shared === current) {
        shared = null;
        void current.then((unsubscribe) => unsubscribe()).catch(() => undefined);
      }
    };
  };
}
