// The development page of the library's views, for their page tests and benchmarks only (never part of the
// built interface). The shell's page script runs over a double of the native side: `window.__answers` (set
// before the page loads) answers each command by name (a value, or a function of the arguments that may return a promise or throw),
// `window.__calls` records the calls, `window.__emit(event, payload)` raises an event. ?theme=dark sets the
// theme; ?piece=reader mounts the large-document reader alone (the benchmark's baseline).
import { mount } from 'svelte';
import '../../src/app.css';
import Host from './Host.svelte';
import shell_script from '../../../platform/shell/page/shell.js?raw';

type Answer = unknown | ((args: Record<string, unknown>) => unknown);
const w = window as unknown as {
  __answers?: Record<string, Answer>;
  __calls: { command: string; args: unknown }[];
  __emit: (event: string, payload: unknown) => void;
};
w.__calls = [];
// The shell's own page script, over a transport that answers here: answers and events reach the page as the
// native side's JSON text, parsed as the desktop parses them (a large one on the script's worker).
let receive: (text: string) => void = () => {};
const transport = {
  send(text: string) {
    const call = JSON.parse(text) as { id: number; cmd: string; args: string };
    const args = JSON.parse(call.args) as Record<string, unknown>;
    w.__calls.push({ command: call.cmd, args });
    void (async () => {
      let reply: string;
      try {
        const answer = w.__answers?.[call.cmd];
        const value = typeof answer === 'function' ? await answer(args) : answer;
        // `{ __json_text }` is a value already written as JSON text (a benchmark's reply, made ahead).
        const text = (value as { __json_text?: unknown } | null)?.__json_text;
        reply = typeof text === 'string' ? `{"t":"answer","id":${call.id},"ok":true,"value":${text}}` : JSON.stringify({ t: 'answer', id: call.id, ok: true, value: value ?? null });
      } catch (error) {
        reply = JSON.stringify({ t: 'answer', id: call.id, ok: false, error });
      }
      receive(reply);
    })();
  },
  start(on: (text: string) => void) {
    receive = on;
  },
  schemeUrl: (scheme: string, path: string) => `http://${scheme}.localhost/${path}`,
};
(0, eval)(shell_script)(transport);
w.__emit = (event, payload) => receive(JSON.stringify({ t: 'event', event, payload }));

const query = new URLSearchParams(location.search);
document.documentElement.dataset['theme'] = query.get('theme') === 'dark' ? 'dark' : 'light';
mount(Host, { target: document.getElementById('app')!, props: { piece: query.get('piece') ?? 'document' } });
