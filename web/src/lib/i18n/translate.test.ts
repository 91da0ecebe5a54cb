// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { browser_language, language, set_interface_language, t } from './index';
import registry from './locales.json';
import { translate } from './translate';

describe('translate', () => {
  it.each([
    // [text, language, values, expected]
    ['settings.group.app', 'zh-CN', undefined, '应用'],
    ['没有这个键 {value0}', 'zh-CN', { value0: 3 }, '没有这个键 3'],
    ['访问码不正确', 'en', undefined, 'Incorrect access code'],
    ['访问码不正确', 'ko', undefined, '액세스 코드가 올바르지 않습니다'],
    ['有 {value0} 份未保存草稿', 'en', { value0: 2 }, 'Unsaved drafts: 2'],
    ['请求头名称无效：X-Ünïcode 名', 'en', undefined, 'Invalid request header name: X-Ünïcode 名'],
    ['Error: 访问码不正确', 'en', undefined, 'Error: Incorrect access code'],
    ['Error: 访问码不正确', 'zh-CN', undefined, 'Error: 访问码不正确'],
    ['HTTP/1.1 502 Bad Gateway', 'ja', undefined, 'HTTP/1.1 502 Bad Gateway'],
    ['完全没有词条的中文', 'es', undefined, '完全没有词条的中文'],
    ['「{value0}」还有未保存内容。', 'en', {}, '"{value0}" has unsaved changes.'],
    // Counts: the language's plural form of the word after them, and its digit grouping.
    ['{value0} 个文件夹', 'en', { value0: 1 }, '1 folder'],
    ['{value0} 个文件夹', 'en', { value0: 0 }, '0 folders'],
    ['{value0} 个文件夹', 'en', { value0: 1000 }, '1,000 folders'],
    ['{value0} 个文件夹', 'es', { value0: 1 }, '1 carpeta'],
    ['{value0} 个文件夹', 'es', { value0: 12000 }, '12.000 carpetas'],
    ['{value0} 个文档 · {value1} 条关联', 'es', { value0: 2, value1: 1 }, '2 documentos · 1 vínculo'],
    ['已索引 {value0} 个文件', 'zh-CN', { value0: 1234 }, '已索引 1,234 个文件'],
    ['已索引 {value0} 个文件', 'ja', { value0: 1234 }, '1,234 件のファイルをインデックス済み'],
    ['{value0} / {value1} 个文件', 'en', { value0: 0, value1: 1 }, '0 / 1 file'],
    ['{value0} 秒', 'en', { value0: 1.5 }, '1.5 s'],
  ])('%s in %s', (text, code, values, expected) => {
    expect(translate(text, code, values)).toBe(expected);
  });

  it('falls back to English for a key a language lacks, and matches multi-line captures', () => {
    const japanese_only_in_en = 'NUV 服务连接失败：{value0}';
    expect(translate('NUV 服务连接失败：line one\nline two', 'en')).toBe(
      'Could not connect to the NUV service: line one\nline two',
    );
    expect(translate(japanese_only_in_en, 'ja', { value0: 'x' })).toContain('x');
  });

  it('sets only registry codes, and the page language with them', () => {
    expect(set_interface_language('ja')).toBe('ja');
    expect(document.documentElement.lang).toBe('ja');
    expect(get(t)('访问码不正确')).toBe('アクセスコードが正しくありません');
    for (const code of ['EN', 'fr', undefined, 'en-US']) {
      expect(set_interface_language(code)).toBe('zh-CN');
      expect(document.documentElement.lang).toBe('zh-CN');
    }
    expect(get(language)).toBe('zh-CN');
  });

  it('loads a language on demand and shows it once loaded; the language asked for last wins', async () => {
    vi.resetModules();
    const fresh = await import('./index');
    const dictionaries = await import('./translate');
    expect(dictionaries.dictionary_loaded('zh-CN')).toBe(true);
    expect(dictionaries.dictionary_loaded('ko')).toBe(false);
    // Not loaded yet: the texts stay as they are, the language shown stays.
    expect(fresh.translate('访问码不正确', 'ko')).toBe('访问码不正确');
    expect(fresh.set_interface_language('ko')).toBe('ko');
    expect(get(fresh.language)).toBe('zh-CN');
    fresh.set_interface_language('es');
    await fresh.language_ready();
    expect(get(fresh.language)).toBe('es');
    expect(document.documentElement.lang).toBe('es');
    expect(get(fresh.t)('访问码不正确')).toBe(translate('访问码不正确', 'es'));
    // English came with it, as the fallback and for the patterns of texts with a variable part.
    expect(dictionaries.dictionary_loaded('en')).toBe(true);
    expect(fresh.translate('有 {value0} 份未保存草稿', 'es', { value0: 2 })).toBe(translate('有 {value0} 份未保存草稿', 'es', { value0: 2 }));
    await Promise.resolve();
    expect(get(fresh.language)).toBe('es');
    // The language is remembered for the next start, which shows it before the settings come.
    expect(localStorage.getItem('nuv.language')).toBe('es');
    vi.resetModules();
    const next = await import('./index');
    expect(get(next.language)).toBe('zh-CN');
    await next.show_last_language();
    expect(get(next.language)).toBe('es');
    expect(next.translate('访问码不正确', 'es')).toBe(translate('访问码不正确', 'es'));
  });

  it.each([
    ['zh-Hant-HK', 'zh-TW'],
    ['zh-TW', 'zh-TW'],
    ['zh-SG', 'zh-CN'],
    ['zh', 'zh-CN'],
    ['ko-KR', 'ko'],
    ['es-MX', 'es'],
    ['en-US', 'en'],
    ['pt-BR', 'en'],
    ['not a tag!', 'en'],
  ])('browser language %s is %s', (tag, code) => {
    expect(browser_language(tag)).toBe(code);
  });

  it('holds the same locale registry as the desktop', () => {
    const source = readFileSync(resolve(process.cwd(), '../protocol/locale_registry.cpp'), 'utf8');
    const text = /R"\((\{[\s\S]*?\})\)"/.exec(source)?.[1];
    expect(text).toBeDefined();
    expect(JSON.parse(text as string)).toEqual(registry);
  });
});
