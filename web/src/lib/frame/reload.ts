// Coalesced reloads under a generation: any number of requests while a reload runs cause at most one
// further reload, and results that a newer request (or an index event) overtook are discarded.

export class CoalescedReload<R> {
  generation = 0;
  #dirty = false;
  #running: Promise<void> | null = null;
  #looping = false;
  #stopped = false;
  #load: () => Promise<R>;
  #apply: (result: R) => void | Promise<void>;

  constructor(load: () => Promise<R>, apply: (result: R) => void | Promise<void>) {
    this.#load = load;
    this.#apply = apply;
  }

  get running(): boolean {
    return this.#looping;
  }

  // An index event: results in flight are outdated, and a running reload goes round once more.
  bump(): void {
    this.generation += 1;
    if (this.#looping) this.#dirty = true;
  }

  // No reloads after the component is gone.
  stop(): void {
    this.#stopped = true;
  }

  request(): Promise<void> {
    if (this.#stopped) return Promise.resolve();
    this.generation += 1;
    this.#dirty = true;
    if (!this.#running && !this.#looping) {
      const run = this.#loop();
      this.#running = run;
      void run.then(
        () => this.#clear(run),
        () => this.#clear(run),
      );
    }
    return this.#running ?? Promise.resolve();
  }

  #clear(run: Promise<void>): void {
    if (this.#running === run) this.#running = null;
  }

  async #loop(): Promise<void> {
    this.#looping = true;
    try {
      // The first load starts after request() returned, so that requests made by it see the loop running.
      await Promise.resolve();
      await this.#rounds();
    } finally {
      this.#looping = false;
    }
  }

  async #rounds(): Promise<void> {
    while (this.#dirty && !this.#stopped) {
      this.#dirty = false;
      const generation = this.generation;
      let result: R;
      try {
        result = await this.#load();
      } catch (error) {
        // Dropped when another reload was asked for meanwhile: that one goes on.
        if (this.#dirty) continue;
        throw error;
      }
      if (this.generation !== generation || this.#stopped) continue;
      try {
        await this.#apply(result);
      } catch (error) {
        if (this.#dirty) continue;
        throw error;
      }
    }
  }
}

// A sequence number: the newest call wins.
export class Sequence {
  #value = 0;
  next(): number {
    this.#value += 1;
    return this.#value;
  }
  is_current(value: number): boolean {
    return value === this.#value;
  }
}
