import { describe, expect, it } from 'vitest';
import type { UpdateDownload, UpdateState } from '../../lib/stores';
import type { UpdateInfo } from '../../lib/records';
import {
  DEFAULT_UPDATES,
  DEFAULT_WEBSITE_URL,
  check_line,
  download_percent,
  downloaded_megabytes,
  effective_updates,
  failure_advice,
  failure_parts,
  notice_key,
  update_button,
} from './update';

const info = (available: boolean): UpdateInfo => ({
  current_version: '1.0.1',
  latest_version: '1.2.0',
  available,
  notes: '',
  download_url: available ? 'https://site.test/nuv-davo.zip' : null,
});
const state = (over: Partial<UpdateState> = {}): UpdateState => ({ key: '', checking: false, info: null, error: '', ...over });
const download = (over: Partial<UpdateDownload> = {}): UpdateDownload => ({
  version: '',
  stage: 'idle',
  downloaded: 0,
  total: null,
  error: '',
  ...over,
});

describe('update settings of a check', () => {
  it.each([
    ['built-in source, Chinese', null, 'zh-CN', 'website'],
    ['built-in source, English', null, 'en', 'github'],
    ['own website address stays', { ...DEFAULT_UPDATES, website_url: 'https://mirror.example/latest-v2.json' }, 'en', 'website'],
    ['language rule switched off', { ...DEFAULT_UPDATES, follow_language: false }, 'ja', 'website'],
    ['GitHub chosen', { ...DEFAULT_UPDATES, source: 'github' as const }, 'zh-CN', 'github'],
  ])('%s', (_, updates, language, source) => {
    const settings = updates === null ? null : { updates };
    const config = effective_updates(settings, language);
    expect(config.source).toBe(source);
    if (updates === null) expect(config.website_url).toBe(DEFAULT_WEBSITE_URL);
  });

  it('never changes the settings it reads', () => {
    const settings = { updates: { ...DEFAULT_UPDATES } };
    effective_updates(settings, 'en');
    expect(settings.updates.source).toBe('website');
  });
});

describe('the update notice', () => {
  it('offers a newer release per settings and version, nothing else', () => {
    expect(notice_key(state({ key: 'k', info: info(false) }))).toBeNull();
    expect(notice_key(state({ key: 'k', info: null }))).toBeNull();
    expect(notice_key(state({ key: 'k', info: info(true) }))).toBe('k\n1.2.0');
    expect(notice_key(state({ key: 'other', info: info(true) }))).not.toBe(notice_key(state({ key: 'k', info: info(true) })));
  });
});

describe('the update button', () => {
  it.each<[string, UpdateState, UpdateDownload, boolean, string, string, boolean]>([
    ['nothing known yet', state(), download(), false, '检查更新', 'check', false],
    ['checking', state({ checking: true }), download(), false, '正在检查更新…', 'none', true],
    ['up to date', state({ info: info(false) }), download(), false, '检查更新', 'check', false],
    ['newer release', state({ info: info(true) }), download(), false, '下载更新', 'download', false],
    ['after a failed download', state({ info: info(true) }), download({ error: 'x' }), false, '下载更新', 'download', false],
    ['downloading', state({ info: info(true) }), download({ stage: 'downloading' }), false, '正在下载更新…', 'none', true],
    ['verifying', state({ info: info(true) }), download({ stage: 'verifying' }), false, '正在校验更新…', 'none', true],
    ['ready', state({ info: info(true) }), download({ stage: 'ready' }), false, '重启并更新', 'install', false],
    ['ready, draft question open', state({ info: info(true) }), download({ stage: 'ready' }), true, '重启并更新', 'install', true],
    ['ready, a check runs', state({ checking: true }), download({ stage: 'ready' }), false, '重启并更新', 'install', true],
    ['installing', state({ info: info(true) }), download({ stage: 'installing' }), false, '正在安装更新…', 'none', true],
  ])('%s', (_, s, d, confirming, label, action, disabled) => {
    expect(update_button(s, d, confirming)).toEqual({ label, action, disabled });
  });
});

describe('download progress', () => {
  it.each<[number, number | null, number | null]>([
    [0, 100, 0],
    [999, 1000, 99],
    [1000, 1000, 100],
    [1500, 1000, 100],
    [10, null, null],
    [10, 0, null],
  ])('%i of %s', (downloaded, total, percent) => {
    expect(download_percent({ downloaded, total })).toBe(percent);
  });

  it('counts megabytes to one decimal', () => {
    expect(downloaded_megabytes(0)).toBe('0.0');
    expect(downloaded_megabytes(1048576 * 2.25)).toBe('2.3');
  });
});

describe('after a check', () => {
  it('names the release found or the running version', () => {
    expect(check_line(null)).toBeNull();
    expect(check_line(info(true))).toEqual({ key: '发现新版本 {value0}', value: '1.2.0' });
    expect(check_line(info(false))).toEqual({ key: '当前已是最新版本（{value0}）', value: '1.0.1' });
  });
});

describe('update failures', () => {
  it('splits the message from its causes', () => {
    expect(failure_parts('请先下载更新')).toEqual({ head: '请先下载更新', causes: '' });
    expect(failure_parts('更新下载或签名校验失败: the signature does not match: x')).toEqual({
      head: '更新下载或签名校验失败',
      causes: 'the signature does not match: x',
    });
  });

  it.each<[string, string, boolean]>([
    ['no signing key in this build', '此版本未配置更新签名公钥，无法安装更新', true],
    ['a bad signature', '更新下载或签名校验失败: the signature was made with another key than the configured public key', true],
    ['a broken transfer is no signature fault', '更新下载或签名校验失败: the download ended early', false],
    ['an unwritable program folder', '程序文件夹不可写入：/usr/lib/nuv-davo: Permission denied', true],
    ['a network failure says enough', '更新检查失败（HTTP 404）', false],
  ])('%s', (_, text, advised) => {
    expect(failure_advice(text) !== null).toBe(advised);
  });
});
