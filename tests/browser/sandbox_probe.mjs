// What a script inside a frame can reach of the page around it, and whether it can fetch from `origin`: for
// the checks that a sandboxed frame (an opaque origin) stays apart from the page and its bridge.
export function what_frame_reaches(frame, origin) {
  return frame.evaluate(async (origin) => {
    const tries = { origin: window.origin, own_bridge: typeof window.__NUV__ };
    for (const [name, run] of [
      ['parent_bridge', () => typeof window.parent.__NUV__],
      ['parent_document', () => typeof window.parent.document],
      ['top_location', () => String(window.top.location.href)],
      ['storage', () => typeof window.localStorage],
    ]) {
      try {
        tries[name] = `reached: ${run()}`;
      } catch (error) {
        tries[name] = `refused: ${error.name}`;
      }
    }
    tries.fetch = await fetch(`${origin}/`).then(
      () => 'reached',
      (error) => `refused: ${error.name}`,
    );
    return tries;
  }, origin);
}

// Fails unless the frame reached nothing: an opaque origin, no bridge of its own, none of its parent's, no
// document, location or storage of the page, and no fetch.
export function assert_frame_apart(tries, assert) {
  assert.equal(tries.origin, 'null');
  assert.equal(tries.own_bridge, 'undefined');
  for (const name of ['parent_bridge', 'parent_document', 'top_location', 'storage', 'fetch']) {
    assert.match(tries[name], /^refused/, `${name}: ${tries[name]}`);
  }
}
