// The editor's read/write road on real Markdown that nobody in this project wrote: every *.md file under
// web/node_modules (READMEs, changelogs and documentation of the installed packages).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { check_fidelity } from './fidelity';

const root = join(__dirname, '../../../../node_modules');

function markdown_files(dir: string, found: string[] = []): string[] {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) markdown_files(path, found);
    else if (entry.isFile() && /\.md$/i.test(entry.name)) found.push(path);
  }
  return found;
}

describe('real Markdown through the editor', () => {
  it('keeps every file of web/node_modules as written: unedited, one word added, every block edited', () => {
    const files = statSync(root, { throwIfNoEntry: false }) ? markdown_files(root).sort() : [];
    expect(files.length, 'the npm packages of web/ are installed').toBeGreaterThan(100);
    const failures: Record<'a' | 'b' | 'c', string[]> = { a: [], b: [], c: [] };
    let checked = 0;
    for (const file of files) {
      const bytes = readFileSync(file);
      let text: string;
      try {
        text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      } catch {
        continue;
      }
      // TextDecoder drops a byte-order mark: the editor is given it as the file holds it.
      if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) text = `\uFEFF${text}`;
      checked += 1;
      const result = check_fidelity(text);
      for (const key of ['a', 'b', 'c'] as const) if (result[key]) failures[key].push(`${relative(root, file)}: ${result[key]}`);
    }
    console.log(
      `fidelity over ${checked} Markdown files of web/node_modules: ` +
        `(a) unedited ${checked - failures.a.length} kept, ${failures.a.length} changed; ` +
        `(b) one word ${checked - failures.b.length} exact, ${failures.b.length} wrong; ` +
        `(c) every block edited ${checked - failures.c.length} whole, ${failures.c.length} lost content`,
    );
    for (const key of ['a', 'b', 'c'] as const) for (const line of failures[key]) console.log(`(${key}) ${line}`);
    expect(failures).toEqual({ a: [], b: [], c: [] });
  }, 600_000);
});
