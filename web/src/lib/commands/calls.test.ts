// Views reach commands only through the typed wrappers of this folder, so that every call is checked against
// the command's signature; `command_call` itself is used by the wrappers and the transport alone.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const SOURCE = join(import.meta.dirname, '..', '..');

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sources(path, out);
    else if (/\.(ts|svelte)$/.test(name) && !name.endsWith('.test.ts')) out.push(path);
  }
  return out;
}

describe('command calls', () => {
  it('go through the wrappers', () => {
    const allowed = ['lib/commands/', 'lib/transport/'];
    const direct = sources(SOURCE)
      .map((path) => relative(SOURCE, path))
      .filter((path) => !allowed.some((folder) => path.startsWith(folder)))
      .filter((path) => /\bcommand_call\b/.test(readFileSync(join(SOURCE, path), 'utf8')));
    expect(direct).toEqual([]);
  });
});
