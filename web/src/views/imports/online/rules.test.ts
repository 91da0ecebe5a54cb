import { describe, expect, it } from 'vitest';
import type { JsonValue, Platform } from '../../../lib/records';
import { translate } from '../../../lib/i18n/translate';
import {
  api_valid,
  array_pointers,
  can_save,
  can_test,
  destination_of,
  escape_pointer_part,
  leaf_pointers,
  location_choices,
  new_api_config,
  new_source,
  connection_name,
  newly_finished,
  PLATFORMS,
  pointer_display,
  pointer_of,
  pointer_parts,
  records_at,
  repository_name,
  request_ready,
  save_label,
  schedule_label,
  secret_placeholder,
  secret_to_send,
  settle_location,
  shown_error,
  source_to_save,
  status_label,
  status_line,
  value_at,
  type Listed,
  type SaveState,
} from './rules';

describe('platforms', () => {
  it('lists the eleven platforms in the section order', () => {
    expect(PLATFORMS.map((entry) => entry.platform)).toEqual(['notion', 'feishu', 'lark', 'yuque', 'github', 'gitlab', 'dingtalk', 'ima', 'rss', 'api', 'apify']);
    expect(PLATFORMS.map((entry) => entry.name)).toEqual(['Notion', '飞书', 'Lark', '语雀', 'GitHub', 'GitLab', '钉钉文档', '腾讯 ima', 'RSS / Atom', 'API 请求', 'Apify']);
  });
});

describe('a new connection', () => {
  it.each<[Platform, string, boolean]>([
    ['feishu', '飞书', false],
    ['lark', 'Lark', false],
    ['notion', '', false],
    ['rss', '', false],
    ['api', '', true],
  ])('%s starts with name %j (api configuration: %s)', (platform, name, has_api) => {
    const source = new_source(platform);
    expect(source).toMatchObject({ id: '', name, resources: [], directory: '', schedule: 'manual', daily_time: '09:00', paused: false });
    expect(source.connection).toMatchObject({ platform, drive: false, app_id: '', address: '' });
    expect(source.api !== undefined).toBe(has_api);
  });

  it.each<[Platform, string, string]>([
    ['feishu', 'en', 'Feishu'],
    ['feishu', 'zh-CN', '飞书'],
    ['lark', 'ja', 'Lark'],
  ])('names a new %s connection in the interface language %s: %j', (platform, language, name) => {
    expect(new_source(platform, (text) => translate(text, language)).name).toBe(name);
  });

  it.each<[string, Platform, string]>([
    ['飞书', 'feishu', 'Feishu'],
    ['飞书', 'lark', '飞书'],
    ['团队知识库', 'feishu', '团队知识库'],
    ['知识库', 'feishu', '知识库'],
  ])('shows a connection named %j of %s as %j in English', (name, platform, shown) => {
    const source = { name, connection: { platform, drive: false, user_access: false, app_id: '', address: '' } };
    expect(connection_name(source, (text) => translate(text, 'en'))).toBe(shown);
  });

  it('gives an API source GET with nothing else set', () => {
    expect(new_source('api').api).toEqual({
      request: { method: 'GET', url: '', query: [], headers: [], secret_header: '', body: null, allow_lan: false },
      records_path: '',
      fields: [],
      dedup_field: null,
      cleanup: null,
    });
  });

  it('keeps its secret apart: saving drops nothing but the api configuration of other platforms', () => {
    const rss = new_source('rss');
    const saved = source_to_save({ ...rss, name: '  Feed  ' }, ['https://example.com/feed']);
    expect(saved.name).toBe('Feed');
    expect(saved.resources).toEqual(['https://example.com/feed']);
    expect('api' in saved).toBe(false);
    expect(source_to_save(new_source('api'), []).api).toBeDefined();
  });
});

describe('secrets', () => {
  it('shows "留空保留已有凭据" only for a saved connection, and sends an empty field as none', () => {
    expect(secret_placeholder(true)).toBe('留空保留已有凭据');
    expect(secret_placeholder(false)).toBe('');
    expect(secret_placeholder(false, 'Bearer …')).toBe('Bearer …');
    expect(secret_to_send('')).toBeNull();
    expect(secret_to_send('token')).toBe('token');
  });
});

describe('labels', () => {
  it.each([
    ['manual', '仅手动'],
    ['half_hourly', '每 30 分钟'],
    ['hourly', '每小时'],
    ['every_six_hours', '每 6 小时'],
    ['every_twelve_hours', '每 12 小时'],
    ['daily', '每天'],
  ])('schedule %s reads %s', (value, label) => expect(schedule_label(value)).toBe(label));

  it.each([
    ['running', '正在同步'],
    ['success', '同步完成'],
    ['failed', '同步失败'],
    ['partial', '部分完成'],
    ['canceled', '已取消'],
    ['interrupted', '已中断'],
    ['queued', 'queued'],
  ])('status %s reads %s', (status, label) => expect(status_label(status)).toBe(label));

  it('removes a leading "Error: " from a failure', () => {
    expect(shown_error('Error: 在线导入需要完整的 NUV 服务')).toBe('在线导入需要完整的 NUV 服务');
    expect(shown_error('NUV 正在退出')).toBe('NUV 正在退出');
  });
});

describe('the status line of a connection', () => {
  const identity = (key: string) => key;
  const listed = (patch: Partial<Listed>, resources = ['r']): Listed => ({ source: { ...new_source('notion'), id: 'a', resources }, ...patch });

  it.each<[string, Listed, string]>([
    ['no resources (pages)', listed({}, []), '未选择知识库或页面'],
    ['never synced', listed({}), '尚未同步'],
    ['running', listed({ running: true, last: { finished: null, result: { status: 'success' } } }), '正在同步'],
    ['failed, no end time', listed({ last: { result: { status: 'failed' } } }), '同步失败'],
  ])('%s', (_name, entry, line) => expect(status_line(entry, 'en', identity)).toBe(line));

  it('names a drive without a folder, and joins end and next times with " · "', () => {
    const drive = listed({}, []);
    drive.source.connection.drive = true;
    expect(status_line(drive, 'en', identity)).toBe('未选择文件夹');
    const line = status_line(listed({ last: { finished: 1_700_000_000, result: { status: 'success' } }, next_at: 1_700_003_600 }), 'en', identity);
    expect(line.split(' · ')).toHaveLength(3);
    expect(line.split(' · ')[2]).toMatch(/^下次同步 /);
  });

  it('reports a run only once it finished anew', () => {
    const seen = new Map<string, number | null>();
    const at = (finished: number | null) => [listed({ last: { finished, result: { status: 'success', imported: 1 } } })];
    expect(newly_finished(seen, at(10), true)).toEqual([]);
    expect(newly_finished(seen, at(10), false)).toEqual([]);
    expect(newly_finished(seen, at(20), false)).toHaveLength(1);
    expect(newly_finished(seen, at(null), false)).toEqual([]);
    // A connection that appears with a finished run (saved and run between two listings) counts.
    expect(newly_finished(seen, [{ ...at(5)[0]!, source: { ...at(5)[0]!.source, id: 'b' } }], false)).toHaveLength(1);
  });

  it('puts a connection without a folder under the documents folder', () => {
    const source = new_source('rss');
    expect(destination_of(source, '/home/u/Documents/')).toBe('/home/u/Documents/nuv-davo/data-sources/rss/');
    expect(destination_of({ ...source, directory: '/x' }, '/d')).toBe('/x');
    expect(destination_of(source, null)).toBe('');
  });
});

describe('testing and saving a connection', () => {
  it.each<[Platform, Partial<{ address: string; app_id: string; secret: string; id: string }>, boolean]>([
    ['rss', {}, false],
    ['rss', { address: 'https://example.com/feed' }, true],
    ['github', { address: 'https://github.com/a/b' }, true],
    ['notion', {}, false],
    ['notion', { secret: 'token' }, true],
    ['notion', { id: 'saved' }, true],
    ['dingtalk', { address: 'union', secret: 's' }, false],
    ['dingtalk', { address: 'union', app_id: 'client', secret: 's' }, true],
    ['ima', { app_id: 'client' }, false],
    ['ima', { app_id: 'client', secret: 'key' }, true],
  ])('%s with %j can be tested: %s', (platform, fields, expected) => {
    const source = new_source(platform);
    source.id = fields.id ?? '';
    source.connection.address = fields.address ?? '';
    source.connection.app_id = fields.app_id ?? '';
    expect(can_test(source, fields.secret ?? '')).toBe(expected);
  });

  const state = (platform: Platform, patch: Partial<SaveState> = {}, source_patch: Record<string, unknown> = {}): SaveState => ({
    source: { ...new_source(platform), name: 'n', ...source_patch },
    processing: false,
    logging_in: false,
    browser: false,
    authorized: false,
    browsed: true,
    api_valid: false,
    ...patch,
  });

  it.each<[string, SaveState, boolean, string]>([
    ['rss with a chosen feed', state('rss', {}, { resources: ['f'] }), true, '保存并导入'],
    ['rss before browsing', state('rss', { browsed: false }, { resources: ['f'] }), false, '保存并导入'],
    ['rss without a name', state('rss', {}, { resources: ['f'], name: ' ' }), false, '保存并导入'],
    ['daily without a time', state('rss', {}, { resources: ['f'], schedule: 'daily', daily_time: '' }), false, '保存并导入'],
    ['saved with resources', state('rss', { browsed: false }, { id: 'x', resources: ['f'] }), true, '保存'],
    ['feishu in browser mode', state('feishu', { browser: true, authorized: true }), false, '保存连接'],
    ['feishu unauthorised', state('feishu'), false, '保存并导入'],
    ['feishu authorised, nothing chosen', state('feishu', { authorized: true }), true, '保存连接'],
    ['api until the editor is valid', state('api'), false, '保存并导入'],
    ['api once valid', state('api', { api_valid: true }), true, '保存并导入'],
    ['while processing', state('rss', { processing: true }, { resources: ['f'] }), false, '保存并导入'],
  ])('%s', (_name, save_state, saveable, label) => {
    expect(can_save(save_state)).toBe(saveable);
    expect(save_label(save_state)).toBe(label);
  });

  it.each([
    ['github', 'https://github.com/nuv/davo.git', 'nuv/davo'],
    ['github', 'https://github.com/nuv/davo#readme', 'nuv/davo'],
    ['gitlab', 'https://gitlab.com/group/sub/project.git/', 'project'],
    ['github', 'davo', ''],
  ] as const)('%s %s is named %j', (platform, address, name) => expect(repository_name(platform, address)).toBe(name));
});

describe('JSON Pointers', () => {
  it.each([
    [['a'], '/a'],
    [['a/b'], '/a~1b'],
    [['m~n'], '/m~0n'],
    [['~1'], '/~01'],
    [['', 'x'], '//x'],
    [[], ''],
  ])('%j is written %j and read back', (parts, pointer) => {
    expect(pointer_of(parts)).toBe(pointer);
    expect(pointer_parts(pointer)).toEqual(parts);
  });

  it('escapes "~" before "/" and unescapes in the other order', () => {
    expect(escape_pointer_part('~/')).toBe('~0~1');
    expect(pointer_parts('/~01')).toEqual(['~1']);
  });

  it('shows parts joined by " › " and the empty pointer as the whole', () => {
    expect(pointer_display('/data/a~1b', '整个响应')).toEqual({ key: 'data › a/b' });
    expect(pointer_display('', '整个响应')).toEqual({ key: '整个响应' });
    expect(pointer_display('', '记录全文')).toEqual({ key: '记录全文' });
  });

  const sample: JsonValue = { meta: { count: 2 }, data: { items: [{ id: 1, title: 'a', tags: ['x'], author: { name: 'n' } }, { id: 2, 'a/b': true }] }, list: [[1]] };

  it('finds arrays through objects but not inside arrays', () => {
    expect(array_pointers(sample)).toEqual(['/data/items', '/list']);
    expect(array_pointers([{ inner: [] }])).toEqual(['']);
  });

  it('reads records at a location: an array as a list, anything else as one record', () => {
    expect(records_at(sample, '/data/items')).toHaveLength(2);
    expect(records_at(sample, '/meta')).toEqual([{ count: 2 }]);
    expect(records_at(sample, '/missing')).toEqual([]);
    expect(value_at(sample, '/data/items/1/a~1b')).toBe(true);
    expect(value_at(sample, '/data/items/01')).toBeUndefined();
  });

  it('offers the leaf fields of the records, arrays counting as leaves', () => {
    expect(leaf_pointers(records_at(sample, '/data/items'))).toEqual(['/id', '/title', '/tags', '/author/name', '/a~1b']);
    expect(leaf_pointers(['text'])).toEqual(['']);
  });

  it('offers the whole response, the arrays and the current location; a new source takes the first array', () => {
    expect(location_choices(sample, '/gone')).toEqual(['', '/data/items', '/list', '/gone']);
    expect(settle_location(sample, '', false)).toBe('/data/items');
    expect(settle_location(sample, '', true)).toBe('');
    expect(settle_location(sample, '/list', true)).toBe('/list');
    expect(settle_location(sample, '/gone', true)).toBe('/data/items');
  });
});

describe('the API request', () => {
  it('can be tested with a URL, a valid or empty POST body and named pairs', () => {
    const config = new_api_config();
    expect(request_ready(config, '')).toBe(false);
    config.request.url = 'https://api.example.com/items';
    expect(request_ready(config, '')).toBe(true);
    config.request.method = 'POST';
    expect(request_ready(config, '{')).toBe(false);
    expect(request_ready(config, '{"a":1}')).toBe(true);
    expect(request_ready(config, '  ')).toBe(true);
    config.request.headers = [[' ', 'v']];
    expect(request_ready(config, '')).toBe(false);
  });

  it('is valid with a sample, a field, and a model when cleaned up', () => {
    const config = new_api_config();
    expect(api_valid(config, true)).toBe(false);
    config.fields = ['/title'];
    expect(api_valid(config, false)).toBe(false);
    expect(api_valid(config, true)).toBe(true);
    config.cleanup = { model: '', prompt: '' };
    expect(api_valid(config, true)).toBe(false);
    config.cleanup.model = 'm';
    expect(api_valid(config, true)).toBe(true);
  });
});
