// The page side of the shell: injected into the top-level document of the application's own origin, with
// a transport (see platform/shell/ipc.hpp). Defines window.__NUV__ once. The transport holds the invoke key;
// this part never sees it. It runs before any page script and keeps the built-ins it needs, so that page
// script that replaces them later changes nothing here.
(function (transport) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__NUV__')) return;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const apply = Reflect.apply;
  const stackOf = Object.getOwnPropertyDescriptor(Error.prototype, 'stack');
  const split = String.prototype.split;
  const startsWith = String.prototype.startsWith;
  const lastIndexOf = String.prototype.lastIndexOf;
  const indexOf = String.prototype.indexOf;
  const sliceText = String.prototype.slice;
  const ownOrigin = location.origin;
  const ErrorType = Error;

  // A frame of this origin (its own page, srcdoc, about:blank or blob:) reaches window.parent.__NUV__. When the
  // code that calls runs from the frame's document, that document's address shows in the stack, and such a
  // call is turned away: every script location on the stack must be of this origin and not an
  // about:/data:/blob: address. This is a partial check only: a frame whose script is one of the
  // application's files, or that runs code through its parent's realm, passes it. What holds is the
  // application's rule that no frame of its own origin is ever made (see platform/shell/shell.hpp).
  function fromTopDocument() {
    if (window.top !== window.self) return false;
    let stack;
    try { stack = stackOf && stackOf.get ? apply(stackOf.get, new ErrorType(), []) : new ErrorType().stack; } catch (e) { return true; }
    if (typeof stack !== 'string') return true;
    for (const line of apply(split, stack, ['\n'])) {
      // "name@url:line:column" (WebKit) or "    at name (url:line:column)" (Chromium)
      // (the last "@" or "(": a function's name may hold either, its script's address comes after it)
      const at = apply(lastIndexOf, line, ['@']);
      let place = at >= 0 ? apply(sliceText, line, [at + 1]) : line;
      const open = apply(lastIndexOf, place, ['(']);
      if (at < 0 && open >= 0) place = apply(sliceText, place, [open + 1]);
      else if (at < 0) place = apply(sliceText, place, [apply(indexOf, place, ['at ']) + 3]);
      // Chromium writes the frame of an anonymous async function as "    at async <url>:line:column".
      if (apply(startsWith, place, ['async '])) place = apply(sliceText, place, [6]);
      if (apply(startsWith, place, ['about:']) || apply(startsWith, place, ['data:']) ||
          apply(startsWith, place, ['blob:']) || apply(startsWith, place, ['javascript:'])) return false;
      if (apply(indexOf, place, ['://']) > 0 && !apply(startsWith, place, [ownOrigin + '/']) &&
          !apply(startsWith, place, ['user-script:'])) return false;
    }
    return true;
  }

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

  function receive(text) {
    let message;
    try { message = parse(text); } catch (e) { return; }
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
    const fromTop = fromTopDocument();
    return new Promise((resolve, reject) => {
      if (!fromTop) {
        reject('calls are taken from the top-level document only');
        return;
      }
      const id = nextCall++;
      let text;
      try {
        const argsText = stringify(args === undefined || args === null ? {} : args);
        text = '{"id":' + id + ',"cmd":' + stringify(String(cmd)) + ',"args":' + stringify(argsText === undefined ? null : argsText) + '}';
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
