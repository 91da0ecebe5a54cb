// The note converter stays apart from the interface: its page's script reaches no bridge or command code, and
// the interface's own modules import neither the converters nor their libraries (they are built into the
// converter's page alone).
import { existsSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { source_files as sources } from '../lib/testing/source_files';

const SOURCE = join(import.meta.dirname, '..');
const LIBRARIES = ['fflate', 'turndown', 'turndown-plugin-gfm', 'spark-md5'];

const specifiers = (text: string): string[] =>
  [...text.matchAll(/\b(?:import|export)\b[^'"`;]*?\bfrom\s*['"]([^'"]+)['"]|\bimport\s*\(?\s*['"]([^'"]+)['"]/g)].map((m) => (m[1] ?? m[2])!);

function resolved(from: string, specifier: string): string {
  const base = resolve(dirname(from), specifier);
  for (const candidate of [base, `${base}.ts`, join(base, 'index.ts')]) if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  throw new Error(`${specifier} from ${from} names no file`);
}

describe('the note converter', () => {
  it('reaches only its own modules, the message forms, and its libraries', () => {
    const reached = new Set<string>();
    const packages = new Set<string>();
    const walk = (file: string) => {
      if (reached.has(file)) return;
      reached.add(file);
      for (const specifier of specifiers(readFileSync(file, 'utf8'))) {
        if (specifier.startsWith('.')) walk(resolved(file, specifier));
        else packages.add(specifier);
      }
    };
    walk(join(SOURCE, 'importer', 'main.ts'));
    const files = [...reached].map((file) => relative(SOURCE, file)).sort();
    expect(files.filter((file) => !file.startsWith('importer/'))).toEqual(['lib/sandboxed/parent.ts', 'views/imports/notes/messages.ts']);
    expect([...packages].sort()).toEqual([...LIBRARIES].sort());
    for (const file of reached) expect(readFileSync(file, 'utf8')).not.toMatch(/__NUV__|command_call|lib\/commands|lib\/transport/);
  });

  it('and its libraries are imported by no module of the interface', () => {
    const importing = sources(SOURCE)
      .filter((file) => !relative(SOURCE, file).startsWith('importer/'))
      .filter((file) => specifiers(readFileSync(file, 'utf8')).some((specifier) => LIBRARIES.includes(specifier) || /(^|\/)importer(\/|$)/.test(specifier)))
      .map((file) => relative(SOURCE, file));
    expect(importing).toEqual([]);
  });
});
