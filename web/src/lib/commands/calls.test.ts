// Views reach commands only through the typed wrappers of this folder, so that every call is checked against
// the command's signature; `command_call` itself is used by the wrappers and the transport alone.
import { readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { source_files as sources } from '../testing/source_files';

const SOURCE = join(import.meta.dirname, '..', '..');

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
