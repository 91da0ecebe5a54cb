import { mineru_key_link, model_key_link } from './key_links';
import { describe, expect, it } from 'vitest';
import { settings as sample } from '../../lib/commands/samples';
import { answer_key_ready } from '../../lib/frame/setup';
import type { ImportPreview, Settings } from '../../lib/records';
import { example_request, mcp_config, read_keys, read_status, service_state, valid_port } from './api';
import { blocked, export_password_problem, imported_preferences, initial_mapping, new_sites, TEXT_PASSWORD_MISMATCH, TEXT_PASSWORD_SHORT } from './backup';
import { base_name } from '../../lib/paths';
import { page_for_tab, pages_for, SETTINGS_PAGES, type SettingsPage } from './pages';
import { quick_answer, quick_save } from './quick_setup';
import { fields_of, fill_mineru, fill_runtime, read_mineru_schema, read_runtime_schema, reset_runtime_group } from './schema';
import { apply_tools, clone, empty_secrets, follow_models, is_dirty, parse_credentials, parse_headers, remove_server, save_arguments, set_model_lines, validate } from './working_copy';

const base = (): Settings => clone(sample as unknown as Settings);

describe('the working copy and its save', () => {
  it('sends empty keys unless typed and leaves the qip key out when that model takes none', () => {
    const draft = base();
    const plain = save_arguments(draft, empty_secrets());
    expect(plain.keys).toEqual({ answerKey: '', qipKey: '', mineruKey: '', mcpCredentials: {} });
    const secrets = { ...empty_secrets(), answer: ' sk-a ', qip: 'sk-q' };
    expect(save_arguments(draft, secrets).keys.answerKey).toBe(' sk-a ');
    draft.qip.auth_mode = 'none';
    expect(save_arguments(draft, secrets).keys.qipKey).toBe('');
  });

  it('never puts a typed secret into the record, except a typed proxy password into its proxy', () => {
    const draft = base();
    const secrets = { ...empty_secrets(), answer: 'sk-secret', mineru: 'mk-secret' };
    const { settings } = save_arguments(draft, secrets);
    expect(JSON.stringify(settings)).not.toContain('secret');
    expect(settings.model_proxy?.password).toBeUndefined();
    expect(save_arguments(draft, { ...secrets, proxy_password: 'pw' }).settings.model_proxy?.password).toBe('pw');
  });

  it('turns credentials text into headers for http servers and env otherwise; empty text keeps the stored ones', () => {
    const draft = base();
    draft.mcp_servers = [
      { id: 'web', name: 'w', transport: 'http', url: 'https://x/mcp', command: '', args: [], require_confirmation: true, has_credentials: true, tools: null },
      { id: 'cmd', name: 'c', transport: 'stdio', url: '', command: 'tool', args: [], require_confirmation: false, has_credentials: false, tools: null },
      { id: 'kept', name: 'k', transport: 'http', url: 'https://y', command: '', args: [], require_confirmation: true, has_credentials: true, tools: null },
    ];
    const secrets = { ...empty_secrets(), mcp: { web: '{"Authorization":"Bearer t"}', cmd: '{"TOKEN":"v"}', kept: '  ' } };
    expect(save_arguments(draft, secrets).keys.mcpCredentials).toEqual({
      web: { env: {}, headers: { Authorization: 'Bearer t' } },
      cmd: { env: { TOKEN: 'v' }, headers: {} },
    });
    expect(parse_credentials('{}', 'http')).toEqual({ env: {}, headers: {} });
  });

  it.each([
    ['not json', '{'],
    ['an array', '["a"]'],
    ['a number value', '{"A": 1}'],
    ['null', 'null'],
  ])('refuses credentials that are %s', (_name, text) => {
    const draft = base();
    draft.mcp_servers = [{ id: 's', name: '', transport: 'http', url: '', command: '', args: [], require_confirmation: true, has_credentials: false, tools: null }];
    expect(validate(draft, { ...empty_secrets(), mcp: { s: text } }).map((p) => p.field)).toEqual(['mcp:s']);
  });

  it.each([
    ['timeout_secs', 9, true],
    ['timeout_secs', 600, false],
    ['answer_context_tokens', 4095, true],
    ['answer_context_tokens', 1_000_000, false],
    ['max_tool_calls', 0, false],
    ['index_workers', 65, true],
    ['index_workers', 2.5, true],
    ['conversion_workers', Number.NaN, true],
  ] as const)('checks %s = %s (refused: %s)', (field, value, refused) => {
    const draft = base();
    (draft as unknown as Record<string, number>)[field] = value;
    expect(validate(draft, empty_secrets()).some((p) => p.field === field)).toBe(refused);
  });

  it('finds nothing to refuse in the default record, and asks for a proxy address and a parsing model', () => {
    const draft = base();
    expect(validate(draft, empty_secrets())).toEqual([]);
    draft.model_proxy.mode = 'custom';
    draft.model_proxy.url = '  ';
    draft.photo_vision = true;
    expect(validate(draft, empty_secrets()).map((p) => p.field)).toEqual(['model_proxy.url', 'document_parser_model']);
  });

  it('is dirty when the record changed or a secret was typed', () => {
    const original = base();
    const draft = clone(original);
    expect(is_dirty(draft, original, empty_secrets())).toBe(false);
    expect(is_dirty(draft, original, { ...empty_secrets(), qip: 'k' })).toBe(true);
    draft.theme = 'dark';
    expect(is_dirty(draft, original, empty_secrets())).toBe(true);
  });

  it('edits the model list one per line and keeps the chosen model in it', () => {
    const config = base().answer;
    set_model_lines(config, ' a \n\nb\na\n');
    expect(config.models).toEqual(['a', 'b']);
    expect(config.model).toBe('a');
    set_model_lines(config, '');
    expect(config.model).toBe('');
  });

  it('clears a parsing or summary model that left the answer models', () => {
    const draft = base();
    draft.answer.models = ['a', 'b'];
    draft.document_parser_model = 'b';
    draft.search_summary_model = 'b';
    follow_models(draft);
    expect([draft.document_parser_model, draft.search_summary_model]).toEqual(['b', 'b']);
    draft.answer.models = ['a'];
    follow_models(draft);
    expect([draft.document_parser_model, draft.search_summary_model]).toEqual([undefined, '']);
  });

  it('gives profiles that enable a tested server all its tools, and removing a server cleans every profile', () => {
    const draft = base();
    draft.model_profiles = {
      m: { system_prompt: '', nuv2_enabled: true, mcp_servers: ['s'], mcp_tools: {} },
      n: { system_prompt: '', nuv2_enabled: true, mcp_servers: ['s'], mcp_tools: { s: ['one'] } },
    };
    apply_tools(draft, 's', [{ name: 'one' }, { name: 'two' }]);
    expect(draft.model_profiles['m']?.mcp_tools['s']).toEqual(['one', 'two']);
    expect(draft.model_profiles['n']?.mcp_tools['s']).toEqual(['one']);
    const secrets = { ...empty_secrets(), mcp: { s: '{}' } };
    remove_server(draft, 's', secrets);
    expect(draft.model_profiles['m']).toEqual({ system_prompt: '', nuv2_enabled: true, mcp_servers: [], mcp_tools: {} });
    expect(secrets.mcp).toEqual({});
  });

  it.each([
    ['X-Team: a\nx-trace: b', { 'X-Team': 'a', 'x-trace': 'b' }],
    ['', {}],
  ])('reads headers %j', (text, headers) => {
    expect(parse_headers(text)).toEqual({ headers });
  });

  it.each([
    ['no colon', 'Team'],
    ['an authorization header', 'Authorization: Bearer x'],
    ['content-type', 'Content-Type: a'],
    ['a repeat without case', 'A: 1\na: 2'],
    ['a bad name', 'A B: 1'],
  ])('refuses headers with %s', (_name, text) => {
    expect('headers' in parse_headers(text)).toBe(false);
  });
});

describe('the quick setup', () => {
  it('is offered while no answer key is stored, although the default record names a model', () => {
    const settings = base();
    expect(settings.answer.model).not.toBe('');
    expect(answer_key_ready(settings)).toBe(false);
    expect(answer_key_ready({ ...settings, answer: { ...settings.answer, has_key: true } })).toBe(true);
    expect(answer_key_ready({ ...settings, answer: { ...settings.answer, auth_mode: 'none' } })).toBe(true);
  });

  it('sends the key for qip only while qip is not usable, and keeps other models only on the same origin', () => {
    const settings = base();
    settings.answer.models = ['old', 'qwen3.8-flash'];
    settings.answer.reasoning_effort = 'high';
    const kept = quick_answer(settings.answer, settings.answer.url, 'qwen3.8-flash');
    expect(kept.models).toEqual(['qwen3.8-flash', 'old']);
    expect(kept.reasoning_effort).toBeUndefined();
    expect(quick_answer(settings.answer, 'https://elsewhere.example/v1', 'm').models).toEqual(['m']);
    expect(quick_save(settings, settings.answer.url, 'qwen3.8-flash', 'k').keys).toEqual({ answerKey: 'k', qipKey: 'k', mineruKey: '', mcpCredentials: {} });
    settings.qip.has_key = true;
    expect(quick_save(settings, settings.answer.url, 'm', 'k').keys.qipKey).toBe('');
    // MinerU along: provider 302 at its default address, the typed key.
    settings.mineru.provider = 'official';
    settings.mineru.base_url = 'https://elsewhere.example';
    settings.mineru.has_key = true;
    const with_mineru = quick_save(settings, settings.answer.url, 'm', 'k', true);
    expect(with_mineru.keys.mineruKey).toBe('k');
    expect(with_mineru.settings.mineru).toMatchObject({ enabled: true, provider: '302', base_url: '', has_key: false });
    expect(with_mineru.settings.document_parser).toBe('mineru');
  });
});

describe('forms drawn from the service descriptions', () => {
  const runtime_reply = JSON.stringify({
    defaults: { query_workers: 8, do_ocr: true, brand_new: 3 },
    fields: [
      { key: 'query_workers', group: 'answer', advanced: false, label: '查询线程', unit: '', help: '', min: 1, max: 64 },
      { key: 'do_ocr', group: 'files', advanced: true, label: 'OCR', unit: '', help: '', min: null, max: null },
      { key: 'brand_new', group: 'files', advanced: false, label: '新参数', unit: '', help: '', min: 0, max: 9 },
    ],
    resources: [1073741824, 268435456, 4],
  });

  it('reads a text or an object, and refuses one without defaults and fields', () => {
    expect(read_runtime_schema(runtime_reply)?.fields).toHaveLength(3);
    expect(read_runtime_schema(JSON.parse(runtime_reply))?.resources).toEqual([1073741824, 268435456, 4]);
    expect(read_runtime_schema(null)).toBeNull();
    expect(read_runtime_schema('{"defaults": {}}')).toBeNull();
    expect(read_runtime_schema('not json')).toBeNull();
  });

  it('shows each group its fields, fills what the record lacks and resets a group to its defaults', () => {
    const schema = read_runtime_schema(runtime_reply)!;
    expect(fields_of(schema, 'files').plain.map((f) => f.key)).toEqual(['brand_new']);
    expect(fields_of(schema, 'files').advanced.map((f) => f.key)).toEqual(['do_ocr']);
    const settings = base();
    settings.runtime.query_workers = 2;
    fill_runtime(settings.runtime, schema);
    expect(settings.runtime.query_workers).toBe(2);
    expect((settings.runtime as unknown as Record<string, number>)['brand_new']).toBe(3);
    settings.runtime.do_ocr = false;
    reset_runtime_group(settings.runtime, schema, 'files');
    expect(settings.runtime.do_ocr).toBe(true);
    expect(settings.runtime.query_workers).toBe(2);
  });

  it('checks runtime values against the ranges the description gives', () => {
    const settings = base();
    settings.runtime.query_workers = 65;
    expect(validate(settings, empty_secrets(), { 'runtime.query_workers': { min: 1, max: 64 } }).map((p) => p.field)).toEqual(['runtime.query_workers']);
  });

  it('reads the MinerU description: defaults fill gaps, keys per provider, endpoints', () => {
    const schema = read_mineru_schema(JSON.stringify({ defaults: { provider: '302', brand_new: 'x' }, keys: { official: true, '302': false }, endpoints: { official: 'https://mineru.net' } }))!;
    expect(schema.keys).toEqual({ official: true, '302': false });
    expect(schema.endpoints.official).toBe('https://mineru.net');
    const settings = base();
    settings.mineru.provider = 'local';
    fill_mineru(settings.mineru, schema);
    expect(settings.mineru.provider).toBe('local');
    expect((settings.mineru as unknown as Record<string, string>)['brand_new']).toBe('x');
    expect(read_mineru_schema('[')).toBeNull();
  });
});

describe('the backup panel', () => {
  it.each([
    ['seven code points inside white space', ' 1234567 ', ' 1234567 ', TEXT_PASSWORD_SHORT],
    ['eight code points that are not all ASCII', '密码密码密码密码', '密码密码密码密码', null],
    ['a confirmation that differs by a space', 'password1', 'password1 ', TEXT_PASSWORD_MISMATCH],
    ['eight characters with a surrogate pair', '😀😀😀😀😀😀😀😀', '😀😀😀😀😀😀😀😀', null],
    ['seven astral characters (14 UTF-16 units)', '😀😀😀😀😀😀😀', '😀😀😀😀😀😀😀', TEXT_PASSWORD_SHORT],
  ])('checks the export password: %s', (_name, password, confirmation, problem) => {
    expect(export_password_problem(password, confirmation)).toBe(problem);
  });

  const preview: ImportPreview = {
    digest: 'd',
    folders: [
      { path: '/here', available: true, title: 'Site' },
      { path: 'C:\\gone\\Notes', available: false },
    ],
    published: 1,
    subscriptions: 0,
    mcp: 1,
    commands: [],
    endpoints: [],
  };

  it('waits for a place for missing folders and counts new sites among the kept ones', () => {
    const mapping = initial_mapping(preview);
    expect(mapping).toEqual({ '/here': '/here', 'C:\\gone\\Notes': '' });
    expect(blocked(preview, mapping)).toBe(true);
    expect(new_sites(preview, mapping)).toBe(1);
    mapping['C:\\gone\\Notes'] = null;
    mapping['/here'] = null;
    expect(blocked(preview, mapping)).toBe(false);
    expect(new_sites(preview, mapping)).toBe(0);
    expect(base_name('C:\\gone\\Notes')).toBe('Notes');
    expect(base_name('/a/b/pack.nuvconfig')).toBe('pack.nuvconfig');
  });

  it('writes the three preferences of an import', () => {
    expect(imported_preferences({ gallery: true, discover: true, discoverFirst: true })).toEqual({
      'nuv.answer.figureDisplay': 'gallery',
      'nuv.discover.visible': '1',
      'nuv.discover.start': '1',
    });
    expect(imported_preferences({ gallery: false, discover: false, discoverFirst: true })['nuv.discover.start']).toBe('0');
  });
});

describe('the page registry', () => {
  const page = (tab: string, group: string, desktop_only = false): SettingsPage => ({ tab, group, title: tab, desktop_only, load: async () => ({ default: null as never }) });

  it('orders pages by group, keeps registration order inside one, and leaves desktop pages out of browser mode', () => {
    const pages = [page('a', '其他'), page('b', 'settings.group.app'), page('c', '其他', true), page('d', 'settings.group.app')];
    expect(pages_for(false, pages).map((p) => p.tab)).toEqual(['b', 'd', 'a', 'c']);
    expect(pages_for(true, pages).map((p) => p.tab)).toEqual(['b', 'd', 'a']);
  });

  it('opens a page by tab name, the first one for a name it does not know', () => {
    const offered = pages_for(false);
    expect(page_for_tab('network', offered)?.tab).toBe('network');
    expect(page_for_tab('imports', offered)?.tab).toBe('imports');
    expect(page_for_tab('no-such-tab', offered)?.tab).toBe(offered[0]?.tab);
    expect(offered[0]?.tab).toBe('general');
  });

  it('names each tab once', () => {
    const tabs = SETTINGS_PAGES.map((p) => p.tab);
    expect(new Set(tabs).size).toBe(tabs.length);
  });
});

describe('the web and API access panel', () => {
  it.each([
    ['24681', 24681],
    [' 1 ', 1],
    ['65535', 65535],
    ['0', null],
    ['65536', null],
    ['-1', null],
    ['80.5', null],
    ['1e3', null],
    ['', null],
  ])('reads the port %j as %j', (text, port) => {
    expect(valid_port(text)).toBe(port);
  });

  it('copies an MCP configuration for the chosen address with the key as a bearer token', () => {
    expect(JSON.parse(mcp_config('http://127.0.0.1:24681', 'k1'))).toEqual({
      mcpServers: { 'nuv-davo': { type: 'http', url: 'http://127.0.0.1:24681/mcp', headers: { Authorization: 'Bearer k1' } } },
    });
    expect(mcp_config('http://h', 'k')).toContain('\n  "mcpServers"');
  });

  it('reads status and keys defensively, and names each service state', () => {
    const status = read_status({ host: '0.0.0.0', port: 8080, running: true, lan_urls: ['http://10.0.0.2:8080', 3], last_error: '' });
    expect(status).toMatchObject({ host: '0.0.0.0', port: 8080, running: true, enabled: false, lan_urls: ['http://10.0.0.2:8080'], last_error: null });
    expect(read_status(null).port).toBe(24681);
    expect(read_keys([{ id: 'a', scope: { type: 'folders', paths: ['/x', 1] } }, { id: 'b' }]).map((k) => k.scope)).toEqual([
      { type: 'folders', paths: ['/x'] },
      { type: 'all' },
    ]);
    expect([service_state(true, true), service_state(true, false), service_state(false, false)]).toEqual(['运行中', '已启用，未运行', '已关闭']);
    expect(example_request('', '部署步骤')).toContain('http://127.0.0.1:24681/v1/search');
  });
});

describe('where a key is issued', () => {
  it.each([
    ['https://api.302.ai/v1', '302-api-keys'],
    ['https://API.302.ai/v1/', '302-api-keys'],
    ['https://api.nuvdavo.com/v1', 'plimo-console'],
    ['https://api.openai.com/v1', null],
    ['https://evil302.ai/v1', null],
    ['not a url', null],
    ['', null],
  ])('a model at %s links to %s', (url, link) => {
    expect(model_key_link(url)).toBe(link);
  });

  it('links the MinerU key of the 302 service only', () => {
    expect(mineru_key_link('302')).toBe('302-api-keys');
    expect(mineru_key_link('official')).toBeNull();
    expect(mineru_key_link('local')).toBeNull();
  });
});
