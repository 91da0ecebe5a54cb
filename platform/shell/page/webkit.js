// Transport over WebKit script message handlers: messages go out through the "nuv" handler; the native side
// answers by evaluating __NUV_RECEIVE__(message) in the top-level document. `schemeBase` is the loopback
// address under which the shell serves the application's custom schemes (WebKit's media player fetches only
// http(s) and blob URLs itself).
((schemeBase) => ({
  send(text) { window.webkit.messageHandlers.nuv.postMessage(text); },
  start(receive) {
    Object.defineProperty(window, '__NUV_RECEIVE__', { value: receive, writable: false, configurable: false, enumerable: false });
  },
  schemeUrl(scheme, path) { return schemeBase + scheme + '/' + path; },
}))
