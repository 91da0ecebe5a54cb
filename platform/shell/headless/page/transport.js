// Transport over the headless shell's loopback bridge (see platform/shell/headless/page_rules.hpp for its
// addresses). The bridge calls this function with its configuration: {key, ipc, port, schemes: {name: origin}}.
//   invocations  POST <ipc>/invoke, the page message as the body; 204 when accepted
//   messages     GET <ipc>/events, one long response of "id: <n>" / "data: <message>" blocks; answers, events
//                and channel messages all come this way, in order; after a break the page reconnects and
//                names the last block it has seen, so nothing is lost or repeated
//   navigation   POST <ipc>/navigation {url, newWindow} -> {allowed}
//   key          POST <ipc>/key -> {key}: the document's invoke key, given for the window's seal only
// Every request names the window and carries its seal; all but the first carry the document's key too.
// The window is the one whose entry address opened this browser tab: the entry page names it in window.name,
// with the window's seal that the bridge checks with every request ("nuv-shell:<seal>:<label>"). The name is
// taken out of reach of page script at once and put back only when the tab goes on to another page of the
// application's origin, so that no page of another origin in the tab learns the seal.
// It runs before any page script and keeps the built-ins it needs: the key travels only in request headers
// built from objects without prototype, handed to the fetch function taken at the start, and it is read from
// its answer with built-ins taken at the start too, through no promise (whose reactions page script could
// watch by replacing Promise.prototype.then or its constructor), so that no hook of page script ever sees it.
(function (config) {
  'use strict';
  const apply = Reflect.apply;
  const nativeFetch = window.fetch;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const toText = String;
  const ErrorType = Error;
  const Request = XMLHttpRequest;
  const requestOpen = Request.prototype.open;
  const requestSend = Request.prototype.send;
  const requestHeader = Request.prototype.setRequestHeader;
  const statusOf = Object.getOwnPropertyDescriptor(Request.prototype, 'status').get;
  const responseOf = Object.getOwnPropertyDescriptor(Request.prototype, 'responseText').get;
  const setOnLoadEnd = Object.getOwnPropertyDescriptor(XMLHttpRequestEventTarget.prototype, 'onloadend').set;
  const fetch = (url, init) => apply(nativeFetch, window, [url, init]);
  const PREFIX = 'nuv-shell:';
  const givenName = typeof window.name === 'string' ? window.name : '';
  const named = givenName.startsWith(PREFIX) ? givenName.slice(PREFIX.length) : '';
  if (named) window.name = '';
  let keepName = false;  // the tab goes on to a page of this origin
  window.addEventListener('pagehide', () => { if (keepName) window.name = givenName; });
  const cut = named.indexOf(':');
  const seal = cut > 0 ? named.slice(0, cut) : '';
  const label = cut > 0 ? named.slice(cut + 1) : '';
  const page = crypto.randomUUID();
  let receive = () => {};
  let last = 0;
  let ended = false;
  let allowedOnce = null;  // a navigation the native side asked for or allowed already

  let key = '';
  const headers = (name, value) => ({
    __proto__: null, 'X-Nuv-Key': key, 'X-Nuv-Window': label, 'X-Nuv-Seal': seal, 'X-Nuv-Page': page, [name]: value,
  });
  const post = (path, body, type) => fetch(config.ipc + path, {
    __proto__: null, method: 'POST', headers: headers('Content-Type', type), body, cache: 'no-store', credentials: 'omit',
  });
  // The document's key, asked for once (with the request object: see above); every request waits for it.
  const keyed = new Promise((resolve, reject) => {
    if (!label) { resolve(); return; }
    const request = new Request();
    apply(requestOpen, request, ['POST', config.ipc + '/key']);
    const fields = headers('Content-Type', 'text/plain;charset=UTF-8');
    for (const name of ['X-Nuv-Window', 'X-Nuv-Seal', 'X-Nuv-Page', 'Content-Type']) apply(requestHeader, request, [name, fields[name]]);
    apply(setOnLoadEnd, request, [() => {
      const status = apply(statusOf, request, []);
      let given = null;
      try { if (status === 200) given = parse(apply(responseOf, request, [])); } catch (e) { given = null; }
      if (given === null || typeof given !== 'object' || typeof given.key !== 'string') {
        reject(new ErrorType('the shell gave this page no key (' + status + ')'));
        return;
      }
      key = toText(given.key);
      resolve();
    }]);
    apply(requestSend, request, ['']);
  });

  function failCall(text, reason) {
    let id;
    try { id = parse(text).id; } catch (e) { return; }
    receive(stringify({ t: 'answer', id, ok: false, error: reason }));
  }

  function shellMessage(message) {
    if (message.op === 'navigate' && typeof message.url === 'string') {
      allowedOnce = message.url;
      location.href = message.url;
    } else if (message.op === 'closed') {
      ended = true;
      window.close();
      // A tab the script did not open may refuse to close; it then shows nothing of the window any more.
      setTimeout(() => { if (!window.closed) location.replace('about:blank'); }, 0);
    }
  }

  function block(text) {
    let id = 0;
    let data = null;
    for (const line of text.split('\n')) {
      if (line.startsWith('id: ')) id = Number(line.slice(4));
      else if (line.startsWith('data: ')) data = line.slice(6);
    }
    if (data === null || id <= last) return;
    last = id;
    let message;
    try { message = parse(data); } catch (e) { return; }
    if (message && message.t === 'shell') shellMessage(message); else receive(data);
  }

  async function stream() {
    try { await keyed; } catch (e) { return; }
    while (!ended) {
      try {
        const response = await fetch(config.ipc + '/events', { __proto__: null, headers: headers('X-Nuv-Last', String(last)), cache: 'no-store', credentials: 'omit' });
        if (response.status === 403 || response.status === 410) return;
        if (!response.ok || !response.body) throw new Error('status ' + response.status);
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        let buffer = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += decoder.decode(value, { stream: true });
          let cut;
          while ((cut = buffer.indexOf('\n\n')) >= 0) {
            block(buffer.slice(0, cut));
            buffer = buffer.slice(cut + 2);
          }
        }
      } catch (e) {
        // reconnect below
      }
      if (!ended) await new Promise((resolve) => setTimeout(resolve, 250));
    }
  }

  // Navigation and new windows are the native side's decision, as in a web view.
  function ask(url, newWindow) {
    return keyed.then(() => post('/navigation', stringify({ url, newWindow }), 'application/json'))
      .then((r) => (r.ok ? r.json() : { allowed: false }))
      .then((answer) => answer && answer.allowed === true, () => false);
  }
  function watchNavigation() {
    if (window.navigation) {
      window.navigation.addEventListener('navigate', (event) => {
        if (!event.destination.sameDocument) {
          try { keepName = new URL(event.destination.url).origin === location.origin; } catch (e) { keepName = false; }
        }
        if (ended || event.destination.sameDocument || event.navigationType === 'reload' || event.navigationType === 'traverse') return;
        if (!event.cancelable || event.downloadRequest) return;
        const url = event.destination.url;
        if (allowedOnce === url) { allowedOnce = null; return; }
        event.preventDefault();
        ask(url, false).then((allowed) => { if (allowed) { allowedOnce = url; location.href = url; } });
      });
    } else {
      keepName = true;  // without the navigation API the destination is unknown: the next page needs the name
    }
    window.open = function (url) {
      if (url !== undefined && url !== null && String(url) !== '') ask(new URL(String(url), location.href).href, true);
      return null;
    };
    window.addEventListener('click', (event) => {
      if (event.defaultPrevented) return;
      const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
      if (!link) return;
      const target = (link.getAttribute('target') || '').toLowerCase();
      if (target === '' || target === '_self' || target === '_top' || target === '_parent') return;
      event.preventDefault();
      ask(link.href, true);
    });
  }

  // Invocations go out a few at a time, in order; the rest wait here. A browser fails requests beyond what it
  // keeps in flight ("Failed to fetch"), so a page that asks a great deal at once would lose calls.
  const MAX_IN_FLIGHT = 6;
  const queued = [];
  let inFlight = 0;
  function sendQueued() {
    while (inFlight < MAX_IN_FLIGHT && queued.length > 0) {
      const text = queued.shift();
      inFlight += 1;
      const done = () => { inFlight -= 1; sendQueued(); };
      keyed.then(() => post('/invoke', text, 'text/plain;charset=UTF-8'))
        .then((r) => { if (r.status !== 204) failCall(text, 'the shell refused the call (' + r.status + ')'); })
        .catch((e) => failCall(text, String(e && e.message ? e.message : e)))
        .then(done, done);
    }
  }

  return {
    send(text) {
      if (!label) { failCall(text, 'this page was not opened as a window of the shell'); return; }
      queued.push(text);
      sendQueued();
    },
    start(onMessage) {
      receive = onMessage;
      if (!label) return;
      watchNavigation();
      stream();
    },
    schemeUrl(scheme, path) {
      const origin = Object.prototype.hasOwnProperty.call(config.schemes, scheme)
        ? config.schemes[scheme] : 'http://' + scheme + '.localhost:' + config.port;
      return origin + '/' + path;
    },
  };
})
