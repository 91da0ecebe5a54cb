// A signal without a value inside the page: parts register what to do when it is raised, and get back the
// function that takes their registration away. Raising it runs every registration made so far.
export interface Signal {
  on(next: () => void): () => void;
  raise(): void;
}

export function signal(): Signal {
  const listeners = new Set<() => void>();
  return {
    on(next) {
      listeners.add(next);
      return () => void listeners.delete(next);
    },
    raise() {
      for (const next of [...listeners]) next();
    },
  };
}
