// For the pages that the interface shows in frames sandboxed without "allow-same-origin" (the reading-level
// reader, the note converter): talking to the page that frames them.

// Posts to the parent. Its origin is not this frame's (whose own is opaque), so no target origin is named;
// what such a page sends is no secret.
export function post_to_parent(message: Record<string, unknown>): void {
  window.parent.postMessage(message, '*');
}

// The parent's origin as the engine reports it, where it does.
function parent_origin(): string | null {
  const ancestors = (location as Location & { ancestorOrigins?: DOMStringList }).ancestorOrigins;
  return ancestors && ancestors.length > 0 ? ancestors[0]! : null;
}

// Whether a message comes from the parent: its window, and its origin where the engine reports that.
export function from_parent(event: MessageEvent): boolean {
  if (event.source !== window.parent || window.parent === window) return false;
  const expected = parent_origin();
  return expected === null || event.origin === expected;
}
