import { describe, expect, it } from 'vitest';
import type { Entry, FileInfo, IndexStatus, NoteSummary, Root } from '../../../lib/records';
import { note_badges } from './note_badges';
import { entry_kind, entry_state, file_states, sort_entries, sort_entries_in_slices, trail } from './listing';
import { Slicer } from '../../../lib/scheduling/slices';
import { parse_log, relative_path } from './history';
import { folder_name_problem } from './names';
import { options_with_type, shown_extensions } from './options';
import { card_progress } from './status';

const e = (name: string, directory = false): Entry => ({ path: `/kb/${name}`, name, directory, symlink: false });
const root = (path: string, name: string, status = 'ready'): Root => ({ path, name, status, count: 0, error: null });

describe('sort_entries', () => {
  it('puts folders first and orders names as people do', () => {
    const sorted = sort_entries([e('b.md'), e('Zeta', true), e('file10.md'), e('alpha', true), e('file2.md'), e('A.md')]);
    expect(sorted.map((x) => x.name)).toEqual(['alpha', 'Zeta', 'A.md', 'b.md', 'file2.md', 'file10.md']);
  });

  it('gives the same order a slice at a time, and gives up when the listing is no longer current', async () => {
    // Folders and files mixed, names that differ only in case and in their numbers, runs of unequal length.
    const names = Array.from({ length: 1500 }, (_, i) => e(`${['Zeta', 'alpha', 'file', 'A', '文件'][(i * 7) % 5]}${(i * 7919) % 1003}${i % 3 ? '.md' : ''}`, i % 11 === 0));
    for (const count of [0, 1, 255, 257, 1500]) {
      const list = names.slice(0, count);
      // A budget of nothing: every check pauses.
      expect(await sort_entries_in_slices(list, () => true, new Slicer(0))).toEqual(sort_entries(list));
    }
    let checks = 0;
    expect(await sort_entries_in_slices(names, () => ++checks < 3, new Slicer(0))).toBeNull();
  });
});

describe('index state per file', () => {
  const files: FileInfo[] = [
    { id: 1, path: '/kb/a.md', name: 'a.md', index_status: 'indexed' },
    { id: 2, path: '/conv/b.md', source_path: '/kb/b.pdf', name: 'b.pdf', index_status: 'indexed' },
    { id: 3, path: '/kb/c.md', name: 'c.md', index_status: 'failed', index_error: '无法读取' },
    { id: 4, path: '/kb/d.md', name: 'd.md', index_status: 'pending' },
    { id: 5, path: '/kb/e.md', name: 'e.md' },
  ];
  const status: IndexStatus = {
    paused: false,
    tasks: [{ id: 't', kind: 'index', path: '/kb', stage: 'indexing', completed: 0, total: 2, files: ['/kb/new.md', '/kb/a.md'] }],
    failed_files: 1,
    conversion_states: [],
    failed_documents: [{ path: '/kb/broken.docx', root: '/kb', error: '转换失败' }],
  };
  const states = file_states(files, status, ['/kb/gone.md']);
  it.each([
    ['a.md', 'indexed', undefined],
    ['b.pdf', 'indexed', undefined],
    ['c.md', 'failed', '无法读取'],
    ['d.md', 'indexing', undefined],
    ['e.md', 'indexed', undefined],
    ['new.md', 'indexing', undefined],
    ['broken.docx', 'failed', '转换失败'],
    ['gone.md', 'removed', undefined],
    ['other.md', 'not_indexed', undefined],
  ])('%s is %s', (name, state, error) => {
    const got = entry_state(e(name), states, []);
    expect(got.state).toBe(state);
    expect(got.error).toBe(error);
  });
  it('counts a file inside a removed folder as removed', () => {
    expect(entry_state({ ...e('x.md'), path: '/kb/old/x.md' }, states, ['/kb/old']).state).toBe('removed');
  });
});

describe('entry_kind', () => {
  it.each([
    [e('notes', true), 'folder'],
    [e('a.MD'), 'markdown'],
    [e('song.mp3'), 'audio'],
    [e('clip.MOV'), 'video'],
    [e('scan.pdf'), 'pdf'],
    [e('photo.JPEG'), 'image'],
    [e('Makefile'), 'other'],
  ])('%j is %s', (entry, kind) => {
    expect(entry_kind(entry)).toBe(kind);
  });
});

describe('trail', () => {
  const roots = [root('/home/u/kb', 'kb'), root('/home/u/kb/inner', 'inner')];
  it.each([
    ['/home/u/kb', [['/home/u/kb', 'kb']]],
    ['/home/u/kb/a/b', [['/home/u/kb', 'kb'], ['/home/u/kb/a', 'a'], ['/home/u/kb/a/b', 'b']]],
    ['/home/u/kb/inner/x', [['/home/u/kb/inner', 'inner'], ['/home/u/kb/inner/x', 'x']]],
    ['/elsewhere/z', [['/elsewhere/z', 'z']]],
  ])('%s', (path, expected) => {
    expect(trail(path, roots).map((c) => [c.path, c.name])).toEqual(expected);
  });
  it('keeps the separator of a Windows path', () => {
    expect(trail('C:\\kb\\a', [root('C:\\kb', 'kb')]).map((c) => c.path)).toEqual(['C:\\kb', 'C:\\kb\\a']);
  });
});

describe('the index status card', () => {
  const status = (extra: Partial<IndexStatus> = {}): IndexStatus => ({ paused: false, tasks: [], failed_files: 0, conversion_states: [], ...extra });
  it.each([
    ['idle', status(), null, [], { active: false, title: '索引状态' }],
    ['paused with nothing running', status({ paused: true }), null, [], { active: false, title: '索引已暂停' }],
    [
      'a running task',
      status({ tasks: [{ id: '1', kind: 'index', path: '/kb', stage: 's', completed: 3, total: 9, files: [] }] }),
      null,
      [],
      { active: true, title: '正在索引', count: 3, total: 9 },
    ],
    ['an event under way', status(), { path: '/kb', count: 16, total: 40 }, [root('/kb', 'kb')], { active: true, count: 16, total: 40 }],
    ['the last event of a pass', status(), { path: '/kb', count: 40, total: 40 }, [root('/kb', 'kb')], { active: false }],
    ['an event for a folder still indexing', status(), { path: '/kb', count: 40, total: 40 }, [root('/kb', 'kb', 'indexing')], { active: true }],
  ])('%s', (_case, s, progress, roots, expected) => {
    expect(card_progress(s, progress, roots)).toMatchObject(expected);
  });
});

describe('the index history log', () => {
  it('reads one JSON object per line and keeps other lines as text', () => {
    const raw = '{"path":"/kb/a.md","status":"indexed"}\n\n{"path":"/kb/b.md","status":"failed","error":"坏"}\nplain line\n[1]\n';
    expect(parse_log(raw)).toEqual([
      { path: '/kb/a.md', status: 'indexed', error: '', text: '{"path":"/kb/a.md","status":"indexed"}' },
      { path: '/kb/b.md', status: 'failed', error: '坏', text: '{"path":"/kb/b.md","status":"failed","error":"坏"}' },
      { path: null, status: '', error: '', text: 'plain line' },
      { path: null, status: '', error: '', text: '[1]' },
    ]);
    expect(parse_log(null)).toEqual([]);
  });
});

describe('a logged file shown below its folder', () => {
  it.each([
    ['/kb/inner/deep.md', '/kb', 'inner/deep.md'],
    ['/kb/a.md', '/kb/', 'a.md'],
    ['/kbx/a.md', '/kb', 'a.md'],
    ['C:\\kb\\a.md', 'C:\\kb', 'a.md'],
    ['/elsewhere/z.md', '', 'z.md'],
  ])('%s in %s', (path, folder, shown) => {
    expect(relative_path(path, folder)).toBe(shown);
  });
});

describe('folder options', () => {
  it('drops an explicit extension list once a file type changes', () => {
    const options = { extensions: ['md'], file_types: { markdown: true, text: false, code: false, config: false }, convert_other_formats: false };
    const next = options_with_type(options, 'text', true);
    expect(next).toEqual({ file_types: { markdown: true, text: true, code: false, config: false }, convert_other_formats: false });
    expect('extensions' in next).toBe(false);
    expect(options.extensions).toEqual(['md']);
  });
  it('shows extensions with their dots', () => {
    expect(shown_extensions(['md', '.txt'])).toBe('.md · .txt');
  });
});

describe('new folder names', () => {
  it.each([
    ['notes', ''],
    ['  笔记 2024 ', ''],
    ['', '请输入文件夹名称'],
    ['..', '文件夹名称不能包含斜杠、冒号、星号、问号、引号、尖括号或竖线'],
    ['a/b', '文件夹名称不能包含斜杠、冒号、星号、问号、引号、尖括号或竖线'],
    ['a\\b', '文件夹名称不能包含斜杠、冒号、星号、问号、引号、尖括号或竖线'],
    ['x'.repeat(256), '文件夹名称过长'],
  ])('%j', (name, problem) => {
    expect(folder_name_problem(name)).toBe(problem);
  });
});

describe('note badges', () => {
  const note = (path: string, state: NoteSummary['state']): NoteSummary => ({ path, title: path, question: 'q', model: '', scope: [], state, source_count: 1, attention: state === 'intact' || state === 'moved' ? 0 : 1 });
  const badges = note_badges([
    note('/lib/notes/a.md', 'changed'),
    note('/lib/notes/b.md', 'intact'),
    note('/lib/notes/deep/c.md', 'missing'),
    note('/lib/other/d.md', 'unverified'),
    note('/lib/other/e.md', 'moved'),
    note('C:\\lib\\win\\f.md', 'changed'),
  ]);

  it.each([
    ['/lib/notes/a.md', 'changed', true, '笔记引用的原文已改'],
    ['/lib/notes/b.md', 'intact', false, '笔记引用一致'],
    ['/lib/notes/deep/c.md', 'missing', true, '笔记引用的来源缺失'],
    ['/lib/other/d.md', 'unverified', true, '笔记未核对'],
    ['/lib/other/e.md', 'moved', false, '笔记引用位置已更新'],
  ])('the note %s shows %s', (path, state, attention, title) => {
    expect(badges.of({ path, directory: false })).toEqual({ kind: 'note', state, attention, title });
  });

  it.each([
    ['/lib', 3],
    ['/lib/notes', 2],
    ['/lib/notes/', 2],
    ['/lib/notes/deep', 1],
    ['/lib/other', 1],
    ['C:\\lib', 1],
    // a folder whose name only starts like another's holds none of its notes
    ['/lib/not', 0],
    ['/elsewhere', 0],
  ])('the folder %s counts %i notes that need attention', (path, count) => {
    const badge = badges.of({ path, directory: true });
    expect(badge).toEqual(count === 0 ? null : { kind: 'folder', count, title: '{value0} 篇笔记需要关注', values: { value0: count } });
  });

  it('shows nothing on a file that is no note', () => {
    expect(badges.of({ path: '/lib/notes/plain.md', directory: false })).toBeNull();
  });
});
