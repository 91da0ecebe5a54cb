import { describe, expect, it } from 'vitest';
import { LANGUAGE_CODES, translate } from '../../../../lib/i18n';
import type { Platform } from '../../../../lib/records';
import { PLATFORMS, SCHEDULES, SETTINGS_PAGES } from '../rules';
import { copy_permissions, guide_language, guide_parts, load_guide, type GuideLanguage } from './guide';

const LANGUAGES: GuideLanguage[] = ['zh', 'en'];
const ALL = PLATFORMS.map((entry) => entry.platform);

describe('the guide language', () => {
  it.each([
    ['zh-CN', 'zh'],
    ['zh-TW', 'en'],
    ['en', 'en'],
    ['ja', 'en'],
    ['ko', 'en'],
    ['es', 'en'],
    ['', 'en'],
  ])('%s reads the %s pages', (code, expected) => {
    expect(guide_language(code)).toBe(expected);
  });

  it('is Chinese for zh-CN alone among the interface languages', () => {
    expect(LANGUAGE_CODES.filter((code) => guide_language(code) === 'zh')).toEqual(['zh-CN']);
  });
});

describe('the guide pages', () => {
  it.each(ALL.flatMap((platform) => LANGUAGES.map((language) => [platform, language] as const)))(
    '%s has a help page and the schedule page in %s',
    async (platform, language) => {
      const pages = await load_guide(platform, language);
      // The dialog's title names the platform: its page opens with text, sections below; the schedule page
      // opens with its heading.
      expect(pages.help).toMatch(/^[^#\s][^\n]+\n\n### \S/);
      expect(pages.schedule).toMatch(/^## \S/);
      expect(pages.help).not.toBe(pages.schedule);
      // The page is in its language: the English pages hold no Chinese sentence, the Chinese ones do.
      const chinese = /[\u4e00-\u9fff]{4,}/.test(pages.help.replace(/（[^）]*）|\([^)]*\)/g, ''));
      expect(chinese).toBe(language === 'zh');
    },
  );

  it.each(Object.entries(SETTINGS_PAGES))('the %s pages point at the dialog\'s settings page %s', async (platform, url) => {
    for (const language of LANGUAGES) expect((await load_guide(platform as Platform, language)).help).toContain(url);
  });

  it.each(LANGUAGES)('the %s schedule page names the six schedules and the background-service rule as the dialog shows them', async (language) => {
    const { schedule } = await load_guide('rss', language);
    const shown = (key: string): string => (language === 'zh' ? key : translate(key, 'en'));
    for (const entry of SCHEDULES) expect(schedule).toContain(shown(entry.label));
    for (const key of ['每日同步时间', '暂停定时同步', '立即同步', '停止同步', '重试失败项', '同步记录']) expect(schedule).toContain(shown(key));
    const rule = shown('后台服务运行时按本机时间同步。').replace(/\.$/, '');
    expect(schedule).toContain(rule);
  });
});

describe('permission blocks', () => {
  const READ_ONLY = /^[a-z]+:[a-z.]+:readonly$/;

  it.each((['feishu', 'lark'] as const).flatMap((platform) => LANGUAGES.map((language) => [platform, language] as const)))(
    'the %s page in %s gives each JSON block its copy button, with read scopes only',
    async (platform, language) => {
      const { help, schedule } = await load_guide(platform, language);
      const parts = guide_parts(platform, help);
      const blocks = parts.filter((part) => part.kind === 'permissions');
      expect(blocks.length).toBe(help.match(/^```json$/gm)?.length);
      expect(blocks.length).toBeGreaterThan(0);
      // Nothing is lost or reordered by the split.
      expect(parts.map((part) => part.markdown).join('')).toBe(help);
      for (const block of blocks) {
        const scopes = (JSON.parse(block.json) as { scopes: { tenant: string[]; user: string[] } }).scopes;
        expect(Object.keys(scopes).sort()).toEqual(['tenant', 'user']);
        for (const scope of scopes.tenant) expect(scope).toMatch(READ_ONLY);
        for (const scope of scopes.user) expect(scope === 'offline_access' || READ_ONLY.test(scope)).toBe(true);
        expect(scopes.user).toContain('offline_access');
        expect(block.markdown).toContain(block.json);
      }
      // The schedule page has none.
      expect(guide_parts(platform, schedule).every((part) => part.kind === 'text')).toBe(true);
    },
  );

  it('gives the Chinese and English pages the same permissions', async () => {
    for (const platform of ['feishu', 'lark'] as const) {
      const [zh, en] = await Promise.all(LANGUAGES.map((language) => load_guide(platform, language)));
      const json = (help: string): string[] => guide_parts(platform, help).flatMap((part) => (part.kind === 'permissions' ? [part.json] : []));
      expect(json(zh!.help)).toEqual(json(en!.help));
    }
  });

  const SAMPLE = 'Intro\n\n```json\n{"a": 1}\n```\n\n```js\nlet a = 1;\n```\n\n- in a list:\n\n  ```json\n  {"b": 2}\n  ```\n\nEnd\n';
  it.each([
    ['feishu', ['text', 'permissions', 'text']],
    ['lark', ['text', 'permissions', 'text']],
    ...ALL.filter((platform) => platform !== 'feishu' && platform !== 'lark').map((platform) => [platform, ['text']] as const),
  ] as [Platform, string[]][])('%s: the JSON blocks of the page that get a copy button', (platform, kinds) => {
    const parts = guide_parts(platform, SAMPLE);
    expect(parts.map((part) => part.kind)).toEqual(kinds);
    expect(parts.map((part) => part.markdown).join('')).toBe(SAMPLE);
    const block = parts.find((part) => part.kind === 'permissions');
    if (block?.kind === 'permissions') expect(JSON.parse(block.json)).toEqual({ a: 1 });
  });

  it('no other page carries a copy button, whatever code it shows', async () => {
    for (const platform of ALL.filter((entry) => entry !== 'feishu' && entry !== 'lark')) {
      for (const language of LANGUAGES) {
        const { help } = await load_guide(platform, language);
        expect(guide_parts(platform, help)).toEqual([{ kind: 'text', markdown: help }]);
      }
    }
  });
});

describe('copying a permission block', () => {
  it.each([
    ['a copy that succeeds', () => Promise.resolve(), { key: '已复制' }],
    ['a refused copy', () => Promise.reject(new Error('浏览器不允许复制')), { key: '复制失败：{value0}', values: { value0: '浏览器不允许复制' } }],
    ['a failure given as text', () => Promise.reject('Document is not focused.'), { key: '复制失败：{value0}', values: { value0: 'Document is not focused.' } }],
  ] as const)('%s', async (_name, copy, notice) => {
    const copied: string[] = [];
    const result = await copy_permissions('{"scopes":{}}', (text) => {
      copied.push(text);
      return copy();
    });
    expect(result).toEqual(notice);
    expect(copied).toEqual(['{"scopes":{}}']);
  });
});
