import { describe, expect, it } from 'vitest';
import { chosen_items, dropped_items } from './upload';

const file = (name: string, relative = '') => Object.assign(new File(['x'], name), { webkitRelativePath: relative });

describe('what a browser page uploads', () => {
  it('leaves hidden files and folders behind', () => {
    const items = chosen_items([
      file('a.md', 'notes/a.md'),
      file('.bashrc'),
      file('x.desktop', 'notes/.config/autostart/x.desktop'),
      file('b.md'),
    ]);
    expect(items.map((item) => item.path)).toEqual(['notes/a.md', 'b.md']);
  });

  it('walks a dropped folder without going into its hidden folders', async () => {
    const entry = (name: string, children?: object[]) =>
      children
        ? { isFile: false, isDirectory: true, name, createReader: () => reader(children) }
        : { isFile: true, isDirectory: false, name, file: (ok: (f: File) => void) => ok(file(name)) };
    const reader = (children: object[]) => {
      let given = false;
      return {
        readEntries: (ok: (entries: object[]) => void) => {
          ok(given ? [] : children);
          given = true;
        },
      };
    };
    const root = entry('project', [entry('README.md'), entry('.git', [entry('config')]), entry('.env'), entry('src', [entry('main.ts')])]);
    const transfer = { items: [{ kind: 'file', webkitGetAsEntry: () => root }], files: [] } as unknown as DataTransfer;
    expect((await dropped_items(transfer)).map((item) => item.path)).toEqual(['project/README.md', 'project/src/main.ts']);
  });
});
