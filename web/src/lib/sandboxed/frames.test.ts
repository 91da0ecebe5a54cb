// The interface never makes a frame of its own origin, which would share the page's command bridge: every frame
// in its sources is sandboxed without "allow-same-origin" (an opaque origin), except the discover view's, which
// shows the product site at that site's own origin; and nothing makes srcdoc, blank-document, object or embed
// frames, or writes into a frame's document.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const ROOT = new URL('../../', import.meta.url).pathname;
const SITE_FRAME = 'views/discover/DiscoverView.svelte';
// Names them to forbid them in a text's nodes.
const SANITISER = 'lib/markdown/sanitize.ts';

function sources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(svelte|ts)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name) ? [path] : [];
  });
}

const FILES = sources(ROOT).map((path) => ({ name: relative(ROOT, path), text: readFileSync(path, 'utf8') }));

describe('frames of the interface', () => {
  it('finds the frames it makes', () => {
    const framing = FILES.filter((f) => /<iframe\b|createElement\(\s*['"]iframe/.test(f.text)).map((f) => f.name);
    // The reading-level reader, the note converter and the discover view.
    expect(framing.length).toBeGreaterThanOrEqual(3);
    expect(framing).toContain(SITE_FRAME);
  });

  it.each(FILES.filter((f) => /<iframe\b|createElement\(\s*['"]iframe/.test(f.text)).map((f) => [f.name, f.text]))(
    '%s sandboxes each frame it makes',
    (name, text) => {
      const markup = [...text.matchAll(/<iframe\b[^>]*>/g)].map((m) => m[0]);
      for (const tag of markup) {
        const sandbox = /\ssandbox="([^"]*)"/.exec(tag);
        expect(sandbox, `${name}: ${tag}`).not.toBeNull();
        if (sandbox![1]!.split(/\s+/).includes('allow-same-origin')) expect(name, tag).toBe(SITE_FRAME);
        expect(tag, name).not.toMatch(/\ssrcdoc\b/);
      }
      const made = text.match(/createElement\(\s*['"]iframe['"]\s*\)/g) ?? [];
      const sandboxed = text.match(/setAttribute\(\s*['"]sandbox['"]\s*,\s*['"]allow-scripts['"]\s*\)/g) ?? [];
      expect(sandboxed.length, name).toBeGreaterThanOrEqual(made.length);
    },
  );

  it('makes no srcdoc, object, embed or frame element and writes into no frame', () => {
    const found = FILES.filter((f) => f.name !== SANITISER).flatMap((f) =>
      [
        /\bsrcdoc\b/,
        /createElement\(\s*['"](?:frame|frameset|object|embed|portal|fencedframe)['"]/,
        /<(?:frame|frameset|object|embed|portal|fencedframe)\b/,
        /\.contentDocument\b/,
        /\bdocument\.write(?:ln)?\(/,
      ]
        .filter((pattern) => pattern.test(f.text))
        .map((pattern) => `${f.name}: ${pattern}`),
    );
    expect(found).toEqual([]);
  });
});
