// Transport over WebKit, the shell's half: runs in the shell's own script world of the top-level document
// only, where the "nuv" script message handler is registered, with the window's invoke key. Page script and
// frames have neither. Each document draws an id of its own and announces it ("hello"); the native side
// takes messages of the window's current document only and addresses every answer to the document that
// asked, so nothing reaches a later page.
//   page -> native   "<key> <document id> <page message>"
//   native -> page   __nuvDeliver(<document id>, [<message text>, ...]) evaluated in this world
(function (KEY) {
  'use strict';
  const handler = window.webkit.messageHandlers.nuv;
  const post = (text) => handler.postMessage(KEY + ' ' + DOCUMENT + ' ' + text);
  const DOCUMENT = crypto.randomUUID();
  const channel = new MessageChannel();
  const port = channel.port1;
  port.onmessage = (event) => { if (typeof event.data === 'string') post(event.data); };
  Object.defineProperty(globalThis, '__nuvDeliver', {
    value: (to, messages) => {
      if (to !== DOCUMENT) return;
      for (const text of messages) port.postMessage(text);
    },
  });
  post('hello');
  window.postMessage('nuv-shell-port', '*', [channel.port2]);
})
