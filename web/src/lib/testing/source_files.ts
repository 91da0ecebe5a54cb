// For the Vitest checks of the source tree: every module below `dir` (.ts and .svelte, tests left out).
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

export function source_files(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) source_files(path, out);
    else if (/\.(ts|svelte)$/.test(name) && !name.endsWith('.test.ts')) out.push(path);
  }
  return out;
}
