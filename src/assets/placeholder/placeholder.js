// Lets the native side know that the page has loaded, and answers the quit request at once: this page
// holds no drafts to settle.
(function () {
  const api = window.__NUV__;
  if (!api) return;
  api.listen("quit-requested", () => api.invoke("quit_application", {}).catch(() => {}));
})();
