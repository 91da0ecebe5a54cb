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
  const shift = Array.prototype.shift;
  const push = Array.prototype.push;
  const sliceText2 = String.prototype.slice;
  const charCodeAt = String.prototype.charCodeAt;
  const clock = performance.now.bind(performance);
  const randomValues = crypto.getRandomValues.bind(crypto);
  const portPost = MessagePort.prototype.postMessage;
  const setOnMessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage').set;
  const isArray = Array.isArray;
  const keysOf = Object.keys;
  const defineProperty = Object.defineProperty;
  const ChannelType = MessageChannel;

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

  // A native message of a megabyte or more whose bulk is long strings (a document's whole text) is read a
  // piece at a time, a few milliseconds per turn of the event loop, so that the page goes on drawing while it
  // is read: each long string is parsed in pieces and the rest of the message, without them, at once.
  // Messages are handled in the order they came all the same.
  const LARGE_MESSAGE = 1 << 20;
  const LONG_STRING = 1 << 16;
  const PIECE = 1 << 19;
  const SLICE_MS = 6;
  const queue = [];  // messages waiting for the one before them: { text, job }
  let stepping = false;
  const turns = new ChannelType();
  apply(setOnMessage, turns.port1, [() => step()]);
  const nextTurn = () => apply(portPost, turns.port2, [null]);
  const token = (() => {
    const bytes = new Uint32Array(2);
    randomValues(bytes);
    return '\ue000nuv-' + bytes[0] + '-' + bytes[1] + '-';
  })();

  function receive(text) {
    if (queue.length === 0 && text.length < LARGE_MESSAGE) {
      handleText(text);
      return;
    }
    apply(push, queue, [{ text, job: null }]);
    if (!stepping) {
      stepping = true;
      nextTurn();
    }
  }

  // Handles the first waiting message, each in a turn of its own as when they come one by one; a long one
  // is read until the slice is spent and goes on in the next turn.
  function step() {
    try {
      stepOnce();
    } finally {
      stepping = queue.length > 0;
      if (stepping) nextTurn();
    }
  }

  function stepOnce() {
    const item = queue[0];
    if (item.text.length < LARGE_MESSAGE) {
      apply(shift, queue, []);
      handleText(item.text);
    } else {
      item.job = item.job || pieces(item.text);
      if (advance(item.job, clock())) {
        apply(shift, queue, []);
        if (item.job.failed) handleText(item.text);
        else handle(item.job.value);
      }
    }
  }

  // The end of the JSON string whose opening quote is at `open`: the index of its closing quote, or -1.
  function stringEnd(text, open) {
    for (let at = open + 1; ;) {
      const quote = apply(indexOf, text, ['"', at]);
      if (quote < 0) return -1;
      let backslashes = 0;
      while (apply(charCodeAt, text, [quote - 1 - backslashes]) === 92) backslashes += 1;
      if (backslashes % 2 === 0) return quote;
      at = quote + 1;
    }
  }

  // A cut inside a string's text at or before `at` that splits no escape.
  function safeCut(text, from, at) {
    for (let back = 1; back <= 5 && at - back >= from; back += 1) {
      if (apply(charCodeAt, text, [at - back]) !== 92) continue;
      let run = 1;
      while (at - back - run >= from && apply(charCodeAt, text, [at - back - run]) === 92) run += 1;
      // An escape begins at the backslash (an odd run ends there) and reaches past the cut.
      const escape = apply(charCodeAt, text, [at - back + 1]) === 117 ? 6 : 2;
      if (run % 2 === 1 && back < escape) return at - back;
      return at;
    }
    return at;
  }

  function pieces(text) {
    return { text, long: null, found: 0, index: 0, from: 0, parts: null, values: [], skeleton: null, value: null, failed: false };
  }

  // Moves the reading on until the slice that began at `start` is spent; true when it is done.
  function advance(job, start) {
    try {
      const text = job.text;
      if (job.long === null) {
        // The long strings' places: one pass from quote to quote.
        job.long = [];
        for (let at = 0; ;) {
          const open = apply(indexOf, text, ['"', at]);
          if (open < 0) break;
          const close = stringEnd(text, open);
          if (close < 0) break;
          if (close - open - 1 >= LONG_STRING) apply(push, job.long, [[open + 1, close]]);
          at = close + 1;
        }
        if (job.long.length === 0) {
          job.value = parse(text);
          return true;
        }
        job.from = job.long[0][0];
        job.parts = '';
        if (clock() - start >= SLICE_MS) return false;
      }
      while (job.index < job.long.length) {
        const [from, to] = job.long[job.index];
        const cut = job.from + PIECE >= to ? to : safeCut(text, from, job.from + PIECE);
        job.parts += parse('"' + apply(sliceText2, text, [job.from, cut]) + '"');
        job.from = cut;
        if (cut === to) {
          apply(push, job.values, [job.parts]);
          job.parts = '';
          job.index += 1;
          if (job.index < job.long.length) job.from = job.long[job.index][0];
        }
        if (clock() - start >= SLICE_MS) return false;
      }
      // The rest of the message, each long string standing as its token.
      let skeleton = '';
      let at = 0;
      for (let i = 0; i < job.long.length; i += 1) {
        skeleton += apply(sliceText2, text, [at, job.long[i][0]]) + token + i;
        at = job.long[i][1];
      }
      skeleton += apply(sliceText2, text, [at]);
      job.value = putBack(parse(skeleton), job.values);
      return true;
    } catch (e) {
      job.failed = true;
      return true;
    }
  }

  // The parsed message with its long strings in their places.
  function putBack(value, values) {
    if (typeof value === 'string') {
      if (value.length > token.length && apply(startsWith, value, [token])) {
        const i = +apply(sliceText2, value, [token.length]);
        if (i >= 0 && i < values.length) return values[i];
      }
      return value;
    }
    if (value === null || typeof value !== 'object') return value;
    if (isArray(value)) {
      for (let i = 0; i < value.length; i += 1) value[i] = putBack(value[i], values);
      return value;
    }
    for (const key of keysOf(value)) {
      const before = value[key];
      const after = putBack(before, values);
      // Defined, not assigned: a member named "__proto__" is an own property here.
      if (after !== before) defineProperty(value, key, { __proto__: null, value: after, writable: true, enumerable: true, configurable: true });
    }
    return value;
  }

  function handleText(text) {
    let message;
    try { message = parse(text); } catch (e) { return; }
    handle(message);
  }

  function handle(message) {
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
