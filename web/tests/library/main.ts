// The development page of the library's views, for their page tests and benchmarks only (never part of the
// built interface). The shell is a double: `window.__answers` (set before the page loads) answers each
// command by name (a value, or a function of the arguments that may return a promise or throw),
// `window.__calls` records the calls, `window.__emit(event, payload)` raises an event. ?theme=dark sets the
// theme; ?piece=reader mounts the large-document reader alone (the benchmark's baseline).
import { mount } from 'svelte';
import '../../src/app.css';
import Host from './Host.svelte';

type Answer = unknown | ((args: Record<string, unknown>) => unknown);
const w = window as unknown as {
  __answers?: Record<string, Answer>;
  __calls: { command: string; args: unknown }[];
  __emit: (event: string, payload: unknown) => void;
  __NUV__?: unknown;
};
w.__calls = [];
const listeners = new Map<string, Set<(event: { event: string; id: number; payload: unknown }) => void>>();
let ids = 0;
w.__emit = (event, payload) => {
  for (const handler of listeners.get(event) ?? []) handler({ event, id: ++ids, payload });
};
Object.defineProperty(window, '__NUV__', {
  value: {
    async invoke(command: string, args?: Record<string, unknown>) {
      w.__calls.push({ command, args });
      const answer = w.__answers?.[command];
      const value = typeof answer === 'function' ? await answer(args ?? {}) : answer;
      // As the shell's answers, the value comes as JSON text.
      return JSON.parse(JSON.stringify(value ?? null));
    },
    async listen(event: string, handler: (event: { event: string; id: number; payload: unknown }) => void) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    schemeUrl: (scheme: string, path: string) => `http://${scheme}.localhost/${path}`,
  },
});

const query = new URLSearchParams(location.search);
document.documentElement.dataset['theme'] = query.get('theme') === 'dark' ? 'dark' : 'light';
mount(Host, { target: document.getElementById('app')!, props: { piece: query.get('piece') ?? 'document' } });
