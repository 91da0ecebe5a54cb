// The wrappers answer the records that the native side's writers make (samples.ts, generated), typed: each
// command reaches the shell's bridge by its name, and the values read as their types say.
import { afterEach, describe, expect, it } from 'vitest';
import * as commands from '.';
import { answers } from './samples';

// The shell's page API, answering each command with its sample.
function install_shell(): string[] {
  const called: string[] = [];
  const invoke = (command: string) => {
    called.push(command);
    return Promise.resolve(structuredClone(answers[command]));
  };
  (globalThis as { window?: unknown }).window = { __NUV__: { invoke } };
  return called;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('the command wrappers', () => {
  it('answer the records that the native writers make, typed', async () => {
    const called = install_shell();
    const settings = await commands.get_settings();
    expect(settings.answer.has_key).toBe(false);
    expect(settings.conversion_storage.mode).toBe('app_data');
    expect(settings).not.toHaveProperty('photo_vision');
    const roots = await commands.list_roots();
    expect(roots.map((root) => root.error)).toEqual([null, 'cannot read']);
    const entries = await commands.list_entries({ path: '/kb/notes', folderTimes: true });
    expect(entries.map((entry) => entry.modified_ms)).toEqual([1700000000000, undefined]);
    const files = await commands.list_files();
    expect(files[0]).not.toHaveProperty('source_path');
    expect(files[1]?.index_error).toBe('conversion failed');
    const status = await commands.get_index_status();
    expect(status.tasks[0]?.conversions?.[0]?.segment_progress?.unit).toBe('page');
    const page = await commands.search_quick({ id: 's', query: 'x', scope: [], page: 1 });
    const hit = page.hits[0];
    expect(hit && 'candidate' in hit ? [hit.candidate.table_row, hit.candidate.bm25] : null).toEqual([true, null]);
    const [conversation] = await commands.list_conversations();
    const message = conversation?.messages[0];
    expect(message?.help).toBe(true);
    expect(message?.tool_calls[0]?.result).toEqual({ n: 1 });
    expect(message).not.toHaveProperty('images');
    expect(message?.context?.summary?.covered_turns).toBe(2);
    const options = await commands.get_folder_index_options({ path: '/kb/notes' });
    expect(options).not.toHaveProperty('extensions');
    expect(options.conversion_formats).toEqual(['pdf']);
    const note = await commands.get_note({ path: '/kb/notes/answer.md' });
    expect([note.summary.state, note.sources[0]?.state, note.sources[0]?.similarity]).toEqual(['changed', 'moved', 0.75]);
    expect(called).toEqual([
      'get_settings',
      'list_roots',
      'list_entries',
      'list_files',
      'get_index_status',
      'search_quick',
      'list_conversations',
      'get_folder_index_options',
      'get_note',
    ]);
  });
});
