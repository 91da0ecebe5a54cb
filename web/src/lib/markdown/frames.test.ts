// @vitest-environment jsdom
// No text reaches the page as a frame: a frame of the page's own origin (srcdoc, about:blank) would share its
// command bridge, so the sanitiser forbids frame, object and embed elements and srcdoc outright, wherever in
// the text they stand and however they are written.
import { describe, expect, it } from 'vitest';
import { render_markdown } from './document';
import { FRAME_TAGS, sanitize } from './sanitize';

const FRAMES: [string, string][] = [
  ['iframe srcdoc', '<iframe srcdoc="<script>parent.__NUV__.invoke(\'x\')</script>"></iframe>'],
  ['iframe about:blank', '<iframe src="about:blank"></iframe>'],
  ['iframe without src', '<p>a <iframe></iframe> b</p>'],
  ['iframe in upper case, no quotes', '<IFRAME SRCDOC=x SRC=about:blank>'],
  ['iframe written with a slash', '<iframe/srcdoc="x"/src="about:srcdoc">'],
  ['srcdoc on an allowed element', '<div srcdoc="<script>1</script>">x</div><img srcdoc="x" src="data:image/png;base64,iVBORw0KGgo=">'],
  ['srcdoc with entities', '<iframe srcdoc="&lt;script&gt;1&lt;/script&gt;"></iframe>'],
  ['frameset and frame', '<frameset><frame src="about:blank"><frame srcdoc="x"></frameset>'],
  ['frame alone', '<frame src="about:blank">'],
  ['object with HTML data', '<object data="data:text/html,<script>1</script>" type="text/html"></object>'],
  ['object of the page itself', '<object data="index.html"></object>'],
  ['embed', '<embed src="about:blank" type="text/html">'],
  ['portal and fenced frame', '<portal src="about:blank"></portal><fencedframe></fencedframe>'],
  ['iframe in a table', '<table><tr><td><iframe srcdoc="x"></iframe></td></tr></table>'],
  ['iframe in details', '<details open><summary>s</summary><iframe srcdoc="x"></iframe></details>'],
  ['iframe in svg foreignObject', '<svg><foreignObject><iframe srcdoc="x"></iframe></foreignObject></svg>'],
  ['iframe in math annotation', '<math><annotation-xml encoding="text/html"><iframe srcdoc="x"></iframe></annotation-xml></math>'],
  ['iframe in a template', '<template><iframe srcdoc="x"></iframe></template>'],
  ['iframe behind noscript (mXSS)', '<noscript><p title="</noscript><iframe srcdoc=x>"></noscript>'],
  ['iframe behind a comment', '<!--><iframe srcdoc=x>-->'],
  ['iframe in a Markdown list and quote', '- item\n\n  > <iframe srcdoc="x"></iframe>\n'],
  ['iframe inline in a paragraph', 'text <iframe srcdoc="x"></iframe> more'],
  ['iframe in a link text', '[<iframe srcdoc="x"></iframe>](https://example.com)'],
  ['iframe as a code span stays text', '`<iframe srcdoc="x"></iframe>`'],
];

const FRAME_SELECTOR = [...FRAME_TAGS, '[srcdoc]'].join(', ');

// No element of `root` is a browsing context of its own, or asks to be one.
function expect_no_frame(root: Element, what: string): void {
  expect(root.querySelector(FRAME_SELECTOR), what).toBeNull();
  for (const element of root.querySelectorAll('*')) {
    expect(
      element instanceof HTMLIFrameElement || element instanceof HTMLFrameElement || element instanceof HTMLObjectElement ||
        element instanceof HTMLEmbedElement,
      `${what}: <${element.localName}>`,
    ).toBe(false);
    expect(element.hasAttribute('srcdoc'), `${what}: srcdoc on <${element.localName}>`).toBe(false);
  }
}

describe('frames', () => {
  it.each(FRAMES)('%s', async (name, text) => {
    const rendered = document.createElement('div');
    rendered.append(await render_markdown(text));
    expect_no_frame(rendered, `${name} (rendered)`);
    const sanitized = document.createElement('div');
    sanitized.append(sanitize(text));
    expect_no_frame(sanitized, `${name} (sanitised)`);
    // Written out and read back, as any later copy of the page would be, it is still no frame.
    const again = document.createElement('div');
    again.innerHTML = rendered.innerHTML + sanitized.innerHTML;
    expect_no_frame(again, `${name} (read back)`);
  });

  it('keeps the text around a refused frame', async () => {
    const root = document.createElement('div');
    root.append(await render_markdown('before <iframe srcdoc="x"></iframe> after'));
    expect(root.textContent).toContain('before');
    expect(root.textContent).toContain('after');
  });
});
