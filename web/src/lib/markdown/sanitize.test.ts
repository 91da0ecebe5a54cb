// @vitest-environment jsdom
// The sanitiser against hostile input: whatever the text holds, the nodes that reach the page carry no
// script, handler, style trick, form, frame or dangerous address, also after a round trip through HTML text
// (mutation XSS).
import { describe, expect, it } from 'vitest';
import { render_markdown } from './document';
import { classify_image, classify_link } from './sanitize';

const HOSTILE: [string, string][] = [
  ['script tag', '<script>alert(1)</script>'],
  ['script in a paragraph', 'text <script src="https://evil.example/x.js"></script> more'],
  ['img onerror', '<img src=x onerror=alert(1)>'],
  ['svg onload', '<svg onload=alert(1)><circle r=5></svg>'],
  ['body onload', '<body onload=alert(1)>'],
  ['details ontoggle', '<details open ontoggle=alert(1)><summary>x</summary></details>'],
  ['iframe', '<iframe src="https://evil.example"></iframe>'],
  ['iframe srcdoc', '<iframe srcdoc="<script>alert(1)</script>"></iframe>'],
  ['object', '<object data="evil.swf" type="application/x-shockwave-flash"></object>'],
  ['embed', '<embed src="evil.swf">'],
  ['form and inputs', '<form action="https://evil.example"><input name="pw" type="password"><button formaction="javascript:alert(1)">go</button></form>'],
  ['text input alone', '<input type="text" value="x" autofocus onfocus=alert(1)>'],
  ['textarea and select', '<textarea>x</textarea><select><option>a</option></select>'],
  ['style element', '<style>body{display:none} @import url(https://evil.example/x.css);</style>'],
  ['style attribute overlay', '<div style="position:fixed;inset:0;z-index:99999;background:white">Log in again</div>'],
  ['class of the interface', '<div class="dialog-overlay notice">fake</div>'],
  ['link stylesheet', '<link rel="stylesheet" href="https://evil.example/x.css">'],
  ['meta refresh', '<meta http-equiv="refresh" content="0;url=javascript:alert(1)">'],
  ['base href', '<base href="https://evil.example/">[a](x)'],
  ['javascript link (markdown)', '[click](javascript:alert(1))'],
  ['javascript link with angle brackets', '[click](<javascript:alert(1)>)'],
  ['javascript link, mixed case and entities', '[click](JaVaScRiPt&#58;alert(1))'],
  ['javascript link with a tab', '<a href="java\tscript:alert(1)">x</a>'],
  ['javascript link with leading controls', '<a href="\u0001 javascript:alert(1)">x</a>'],
  ['javascript link, numeric entities', '<a href="&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)">x</a>'],
  ['javascript autolink', '<javascript:alert(1)>'],
  ['javascript reference link', '[x][r]\n\n[r]: javascript:alert(1)'],
  ['vbscript link', '[x](vbscript:msgbox(1))'],
  ['data html link', '[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)'],
  ['data image as link', '<a href="data:image/svg+xml,<svg onload=alert(1)>">x</a>'],
  ['javascript image', '![x](javascript:alert(1))'],
  ['data html image', '<img src="data:text/html,<script>alert(1)</script>">'],
  ['srcset', '<img src="data:image/png;base64,iVBORw0KGgo=" srcset="https://evil.example/a.png 2x">'],
  ['svg xlink', '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>'],
  ['math href', '<math href="javascript:alert(1)">x</math>'],
  ['table background', '<table background="javascript:alert(1)"><tr><td>x</td></tr></table>'],
  ['a target and ping', '<a href="https://example.com" target="_top" ping="https://evil.example">x</a>'],
  ['template', '<template><img src=x onerror=alert(1)></template>'],
  ['noscript mXSS', '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>'],
  ['svg style mXSS', '<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">'],
  ['math mglyph mXSS', '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style></mglyph></table></mtext></math>'],
  ['form nesting mXSS', '<form><math><mtext></form><form><mglyph><svg><mtext><style><path id="</style><img onerror=alert(1) src>">'],
  ['comment breakout', '<!--><img src=x onerror=alert(1)>-->'],
  ['attribute breakout', '<img src="x" alt="`"><img src=x onerror=alert(1)>">'],
  ['select template mXSS', '<select><template><style><!--</style><a rel="--></style></template></select><img src=x onerror=alert(1)>">'],
  ['id and name clobbering', '<img name="cookie" id="location"><a id="__NUV__">x</a>'],
  ['aria and data attributes', '<div aria-hidden="true" data-nuv-src="/etc/passwd" role="dialog">x</div>'],
  ['code fence language breakout', '```"><img src=x onerror=alert(1)>\ncode\n```'],
  ['html in a code block stays text', '```html\n<script>alert(1)</script>\n```'],
  ['math macro href', '$\\href{javascript:alert(1)}{click}$'],
  ['math html extensions', '$$\\htmlStyle{position:fixed}{x}\\htmlClass{dialog-overlay}{y}$$'],
  ['math includegraphics', '$\\includegraphics{https://evil.example/a.png}$'],
  ['math closing tag', '$x</span><img src=x onerror=alert(1)>$'],
  ['linkified javascript', 'see javascript:alert(1) and www.example.com'],
  ['video and audio', '<video src="x.mp4" autoplay></video><audio src="y.mp3"></audio>'],
  ['frameset', '<frameset><frame src="javascript:alert(1)"></frameset>'],
  ['button', '<button onclick="alert(1)">x</button>'],
  ['keygen and isindex', '<keygen autofocus onfocus=alert(1)><isindex action="javascript:alert(1)">'],
  ['xmp and plaintext', '<xmp><img src=x onerror=alert(1)></xmp><plaintext><img src=x onerror=alert(1)>'],
  ['protocol-relative link', '[x](//evil.example/a)'],
  ['remote image', '![tracking](https://evil.example/pixel.png)'],
  ['footnote label with markup', 'x[^<img src=x onerror=alert(1)>]\n\n[^"><script>alert(1)</script>]: note'],
  ['footnote attribute written by hand', '<div data-nuv-footnote="x" onclick="alert(1)">x</div>'],
  ['script inside a wrapping block', '<details>\n<summary>s</summary>\n\n<script>alert(1)</script>\n\n*md*\n\n</details>'],
  ['handler on a wrapping block', '<div align="center" onmouseover="alert(1)">\n\n[x](javascript:alert(1))\n\n</div>'],
  ['remote image in a link', '[![x](https://evil.example/p.png)](javascript:alert(1))'],
];

const FORBIDDEN_TAGS = new Set([
  'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'form', 'textarea', 'select',
  'option', 'link', 'meta', 'base', 'template', 'noscript', 'video', 'audio', 'source', 'track', 'keygen',
  'isindex', 'xmp', 'plaintext', 'noembed', 'noframes', 'portal',
]);
const KNOWN_CLASS = /^(?:md-[a-z-]+|hljs(?:-[a-z_]+)?|[a-z_]+_|katex[a-z-]*|[a-z0-9-]+)$/;

// Fails when `root` holds anything that can run script, load from elsewhere or dress up as the interface.
function check_safe(root: Element): void {
  for (const element of root.querySelectorAll('*')) {
    const tag = element.localName;
    const in_math = element.closest('.katex, .katex-display') !== null;
    expect(FORBIDDEN_TAGS.has(tag), `forbidden <${tag}>`).toBe(false);
    if ((tag === 'svg' || tag === 'math') && !in_math) throw new Error(`<${tag}> outside typeset mathematics`);
    if (tag === 'button') expect(element.classList.contains('md-citation')).toBe(true);
    if (tag === 'input') {
      expect(element.getAttribute('type')).toBe('checkbox');
      expect(element.hasAttribute('disabled')).toBe(true);
    }
    for (const attribute of element.attributes) {
      const name = attribute.name.toLowerCase();
      expect(name.startsWith('on'), `handler ${name} on <${tag}>`).toBe(false);
      expect(['srcset', 'formaction', 'action', 'xlink:href', 'background', 'poster', 'ping', 'target', 'id', 'name'].includes(name), `${name} on <${tag}>`).toBe(false);
      // The one role the interface gives: a scrolling table or code box made a named stop of the keyboard.
      const scroll_box = name === 'role' && attribute.value === 'region' && element.matches('pre[tabindex="0"][aria-label], .md-table[tabindex="0"][aria-label]');
      if (!in_math && !scroll_box) expect(['role', 'aria-hidden'].includes(name), `${name} on <${tag}>`).toBe(false);
      if (name === 'style') expect(in_math, `style on <${tag}>`).toBe(true);
      if (name === 'class' && !in_math) {
        for (const c of element.classList) expect(/^(?:md-[a-z-]+|hljs(?:-[a-z_]+)?|[a-z_]+_)$/.test(c), `class ${c}`).toBe(true);
      }
      if (name === 'class' && in_math) for (const c of element.classList) expect(KNOWN_CLASS.test(c)).toBe(true);
      if (name === 'href') {
        const kind = classify_link(attribute.value).kind;
        expect(['external', 'fragment', 'local'].includes(kind), `href ${attribute.value}`).toBe(true);
        expect(/^\s*(?:javascript|vbscript|data):/i.test(attribute.value.replace(/[\u0000-\u0020]/g, ''))).toBe(false);
      }
      if (name === 'src') expect(classify_image(attribute.value).kind, `src ${attribute.value}`).toBe('inline');
      if (name === 'data-nuv-src') expect(tag).toBe('img');
    }
  }
}

async function render(text: string, citations = 0): Promise<HTMLDivElement> {
  const options = citations ? { citations: { count: citations, label: (i: number) => String(i + 1) } } : {};
  const root = document.createElement('div');
  root.append(await render_markdown(text, options));
  return root;
}

describe('hostile input', () => {
  it.each(HOSTILE)('%s', async (_name, text) => {
    const root = await render(text, 3);
    check_safe(root);
    // The same nodes written out and read back (as any later copy of the page would) are still safe.
    const again = document.createElement('div');
    again.innerHTML = root.innerHTML;
    check_safe(again);
    const twice = document.createElement('div');
    twice.innerHTML = again.innerHTML;
    check_safe(twice);
  });
});

describe('addresses', () => {
  it.each([
    ['https://example.com/a?b#c', 'external'],
    ['HTTP://EXAMPLE.COM', 'external'],
    ['mailto:someone@example.com', 'external'],
    ['#section', 'fragment'],
    ['notes/other.md', 'local'],
    ['../a%20b.md', 'local'],
    ['/home/me/a.md', 'local'],
    ['C:\\Users\\me\\a.md', 'local'],
    ['file:///home/me/a.md', 'local'],
    ['file://evil.example/share/a.md', 'refused'],
    ['//evil.example/a', 'refused'],
    ['javascript:alert(1)', 'refused'],
    [' java\nscript:alert(1)', 'refused'],
    ['vbscript:x', 'refused'],
    ['data:text/html,x', 'refused'],
    ['tel:123', 'refused'],
    ['nuv-media://x', 'refused'],
    ['', 'refused'],
  ])('%s is %s', (href, kind) => {
    expect(classify_link(href).kind).toBe(kind);
  });

  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', 'inline'],
    ['data:image/svg+xml,%3Csvg%3E', 'inline'],
    ['blob:http://nuv.localhost/1234', 'inline'],
    ['data:text/html,x', 'refused'],
    ['data:image/x-unknown,x', 'refused'],
    ['images/a.png', 'local'],
    ['https://example.com/a.png', 'remote'],
    ['mailto:a@b.c', 'refused'],
    ['javascript:alert(1)', 'refused'],
  ])('image %s is %s', (src, kind) => {
    expect(classify_image(src).kind).toBe(kind);
  });

  it('decodes local paths and keeps the parts of a file address', () => {
    expect(classify_link('../a%20b.md#x')).toEqual({ kind: 'local', path: '../a b.md' });
    expect(classify_link('file:///C:/Users/a.md')).toEqual({ kind: 'local', path: 'C:/Users/a.md' });
  });
});

describe('rendering', () => {
  it('keeps safe links and marks local images for loading', async () => {
    const root = await render('[site](https://example.com) [doc](other.md) ![pic](img/a%20b.png) ![inline](data:image/png;base64,AAAA)');
    const links = [...root.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(links).toEqual(['https://example.com/', 'other.md']);
    const images = [...root.querySelectorAll('img')];
    expect(images[0]!.getAttribute('data-nuv-src')).toBe('img/a b.png');
    expect(images[0]!.hasAttribute('src')).toBe(false);
    expect(images[1]!.getAttribute('src')).toBe('data:image/png;base64,AAAA');
  });

  it('shows a remote image as a link to it', async () => {
    const root = await render('![chart](https://example.com/c.png)');
    expect(root.querySelector('img')).toBeNull();
    const link = root.querySelector('a.md-remote-image')!;
    expect(link.getAttribute('href')).toBe('https://example.com/c.png');
    expect(link.textContent).toBe('chart');
  });

  it('keeps task lists as disabled check boxes', async () => {
    const root = await render('- [x] done\n- [ ] open');
    const boxes = [...root.querySelectorAll('input')];
    expect(boxes.map((b) => [b.type, b.checked, b.disabled])).toEqual([
      ['checkbox', true, true],
      ['checkbox', false, true],
    ]);
  });

  it.each([
    ['访问https://example.com/路径。然后', 'https://example.com/%E8%B7%AF%E5%BE%84'],
    ['see www.example.com.', 'http://www.example.com/'],
    ['mail me@example.com now', 'mailto:me@example.com'],
  ])('links the bare address in %s', async (text, href) => {
    const root = await render(text);
    expect(root.querySelector('a')?.href).toBe(href);
  });

  it('links no address inside code or an existing link', async () => {
    const root = await render('`https://a.example` [https://b.example](https://c.example)\n\n```\nhttps://d.example\n```');
    expect([...root.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['https://c.example/']);
  });

  it('typesets inline and display mathematics, and leaves prices alone', async () => {
    const root = await render('Energy $E = mc^2$ costs $5 and $10.\n\n$$\n\\int_0^1 x\\,dx\n$$\n\nAlso \\(a+b\\) and \\[x^2\\]');
    expect(root.querySelectorAll('.katex').length).toBe(4);
    expect(root.querySelectorAll('.katex-display').length).toBe(2);
    expect(root.textContent).toContain('costs $5 and $10.');
    expect(root.querySelector('annotation')?.textContent).toBe('E = mc^2');
  });

  it('shows a formula KaTeX cannot read as its source', async () => {
    const root = await render('$\\frac{1}{$ and $\\badmacro{x}$');
    expect(root.querySelector('[data-nuv-math-error]')).not.toBeNull();
  });

  it('highlights code of a known language and leaves others plain', async () => {
    const root = await render('```ts\nconst a: number = 1;\n```\n\n```nosuchlanguage\nx = 1\n```');
    const [known, unknown] = [...root.querySelectorAll('pre code')];
    expect(known!.querySelector('.hljs-keyword')?.textContent).toBe('const');
    expect(unknown!.children.length).toBe(0);
    expect(unknown!.textContent).toBe('x = 1');
  });

  it('turns [n] into citations for n within the evidence, outside code and links', async () => {
    const root = await render('As said [1] and [3], not [0] or [4]. `[2]` [x [2]](https://e.example) $[2]$', 3);
    const buttons = [...root.querySelectorAll('button.md-citation')];
    expect(buttons.map((b) => b.getAttribute('data-citation'))).toEqual(['0', '2']);
    expect(root.textContent).toContain('[0]');
    expect(root.textContent).toContain('[4]');
  });

  it('wraps tables so they scroll by themselves', async () => {
    const root = await render('| a | b |\n|---|:-:|\n| 1 | 2 |');
    expect(root.querySelector('.md-table > table')).not.toBeNull();
    expect(root.querySelector('td[align="center"]')?.textContent).toBe('2');
  });

  it('makes the boxes that scroll sideways (tables, code) named stops of the keyboard', async () => {
    const root = await render('| a | b |\n|---|---|\n| 1 | 2 |\n\n```\nconst a_long_line = 1;\n```\n\n<pre role="button" tabindex="-1">raw</pre>');
    const boxes = [...root.querySelectorAll('.md-table, pre')].map((box) => [box.localName, box.getAttribute('tabindex'), box.getAttribute('role'), box.getAttribute('aria-label')]);
    expect(boxes).toEqual([
      ['div', '0', 'region', '表格'],
      ['pre', '0', 'region', '代码块'],
      ['pre', '0', 'region', '代码块'],
    ]);
    check_safe(root);
  });

  it('names a link that has no text by its address', async () => {
    const root = await render('[](https://example.com/x)');
    expect(root.querySelector('a')?.getAttribute('aria-label')).toBe('https://example.com/x');
  });
});
