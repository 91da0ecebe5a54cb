// Transport over WebKit, the page's half. The invoke key and the script message handler live in the shell's
// own script world (webkit_bridge.js), which page script cannot reach; that half hands this one a private
// MessagePort at the start of the document, and every message in both directions goes over it as text.
// `schemeBases` maps each of the application's custom schemes to the loopback address under which the shell
// serves it (WebKit's media player fetches only http(s) and blob URLs itself).
((schemeBases) => {
  'use strict';
  const apply = Reflect.apply;
  const sourceOf = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'source').get;
  const dataOf = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'data').get;
  const portsOf = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'ports').get;
  const setOnMessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage').set;
  const portPost = MessagePort.prototype.postMessage;
  const stop = Event.prototype.stopImmediatePropagation;
  const removeListener = EventTarget.prototype.removeEventListener;
  const self = window;
  let port = null;
  let receive = () => {};
  const waiting = [];

  function onPort(event) {
    if (port !== null || apply(sourceOf, event, []) !== self || apply(dataOf, event, []) !== 'nuv-shell-port') return;
    const ports = apply(portsOf, event, []);
    if (ports.length !== 1) return;
    apply(stop, event, []);
    apply(removeListener, self, ['message', onPort, true]);
    port = ports[0];
    apply(setOnMessage, port, [(e) => {
      const text = apply(dataOf, e, []);
      if (typeof text === 'string') receive(text);
    }]);
    for (const text of waiting) apply(portPost, port, [text]);
    waiting.length = 0;
  }
  self.addEventListener('message', onPort, true);

  return {
    send(text) {
      if (port === null) waiting.push(text); else apply(portPost, port, [text]);
    },
    start(onMessage) { receive = onMessage; },
    schemeUrl(scheme, path) {
      return (Object.prototype.hasOwnProperty.call(schemeBases, scheme) ? schemeBases[scheme] : scheme + '://localhost/') + path;
    },
  };
})
