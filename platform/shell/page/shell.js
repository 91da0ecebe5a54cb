// The page side of the shell: injected into the top-level document of the application's own origin, with
// the per-run invoke key and a transport (see platform/shell/ipc.hpp). Defines window.__NUV__ once.
(function (KEY, transport) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__NUV__')) return;

  let nextCall = 1;
  let nextListener = 1;
  let nextChannel = 1;
  const calls = new Map();      // call id -> { resolve, reject }
  const listeners = new Map();  // event name -> Map(listener id -> handler)
  const channels = new Map();   // channel id -> Channel

  class Channel {
    #id;
    #next = 0;
    #early = new Map();
    constructor(onmessage) {
      this.#id = nextChannel++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.#id, this);
    }
    get id() { return this.#id; }
    // Messages are handed on in the order the native side sent them.
    deliver(index, message) {
      this.#early.set(index, message);
      while (this.#early.has(this.#next)) {
        const value = this.#early.get(this.#next);
        this.#early.delete(this.#next);
        this.#next += 1;
        try { this.onmessage(value); } catch (e) { console.error(e); }
      }
    }
    close() { channels.delete(this.#id); }
    toJSON() { return { __nuvChannel: this.#id }; }
  }

  function receive(message) {
    if (!message || typeof message !== 'object') return;
    if (message.t === 'answer') {
      const call = calls.get(message.id);
      if (!call) return;
      calls.delete(message.id);
      if (message.ok) call.resolve(message.value); else call.reject(message.error);
    } else if (message.t === 'event') {
      const handlers = listeners.get(message.event);
      if (!handlers) return;
      for (const [id, handler] of [...handlers]) {
        try { handler({ event: message.event, id, payload: message.payload }); } catch (e) { console.error(e); }
      }
    } else if (message.t === 'channel') {
      const channel = channels.get(message.id);
      if (channel) channel.deliver(message.index, message.message);
    }
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      let text;
      try {
        const argsText = JSON.stringify(args === undefined || args === null ? {} : args);
        text = JSON.stringify({ key: KEY, id, cmd: String(cmd), args: argsText });
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      calls.set(id, { resolve, reject });
      try {
        transport.send(text);
      } catch (e) {
        calls.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    let done = false;
    const unlisten = () => {
      if (done) return;
      done = true;
      const handlers = listeners.get(name);
      if (!handlers) return;
      handlers.delete(id);
      if (handlers.size === 0) listeners.delete(name);
    };
    return Promise.resolve(unlisten);
  }

  const api = Object.freeze({
    invoke,
    listen,
    Channel,
    schemeUrl: (scheme, path) => transport.schemeUrl(String(scheme), String(path)),
    window: Object.freeze({
      startDragging: () => invoke('plugin:window|start_dragging'),
      minimize: () => invoke('plugin:window|minimize'),
      toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
      close: () => invoke('plugin:window|close'),
    }),
    dialog: Object.freeze({
      open: (options) => invoke('plugin:dialog|open', { options: options || {} }),
    }),
  });
  Object.defineProperty(window, '__NUV__', { value: api, writable: false, configurable: false, enumerable: false });
  transport.start(receive);
})
