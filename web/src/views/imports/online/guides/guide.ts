// The guide of an online platform: its help page and the page on scheduled sync, each a Markdown file of
// this folder ("<platform>.<language>.md", "schedule.<language>.md"), loaded on first use. Chinese for the
// interface language zh-CN, English for every other. The JSON permission blocks of the Feishu and Lark
// pages are split out so that each gets a copy button beside its rendered block.
import type { Token } from 'marked';
import { lex } from '../../../../lib/markdown/parse';
import type { Platform } from '../../../../lib/records';
import { failure_text, type Values } from '../../../../lib/i18n';

export type GuideLanguage = 'zh' | 'en';

export function guide_language(code: string): GuideLanguage {
  return code === 'zh-CN' ? 'zh' : 'en';
}

const files = import.meta.glob<string>('./*.md', { query: '?raw', import: 'default' });

export function guide_file(page: Platform | 'schedule', language: GuideLanguage): string {
  return `./${page}.${language}.md`;
}

export interface GuidePages {
  help: string;
  schedule: string;
}

export async function load_guide(platform: Platform, language: GuideLanguage): Promise<GuidePages> {
  const read = (page: Platform | 'schedule'): Promise<string> => {
    const load = files[guide_file(page, language)];
    if (!load) return Promise.reject(new Error(`no guide page ${page}.${language}`));
    return load();
  };
  const [help, schedule] = await Promise.all([read(platform), read('schedule')]);
  return { help, schedule };
}

// A page as runs of Markdown and, on the Feishu and Lark pages, the JSON blocks that carry the permissions
// to import into the developer console (their Markdown and the JSON text to copy).
export type GuidePart = { kind: 'text'; markdown: string } | { kind: 'permissions'; markdown: string; json: string };

export function has_permission_blocks(platform: Platform): boolean {
  return platform === 'feishu' || platform === 'lark';
}

export function guide_parts(platform: Platform, markdown: string): GuidePart[] {
  if (!has_permission_blocks(platform)) return [{ kind: 'text', markdown }];
  const parts: GuidePart[] = [];
  let text = '';
  for (const token of lex(markdown) as Token[]) {
    if (token.type === 'code' && String(token['lang'] ?? '').trim().toLowerCase() === 'json') {
      if (text.trim()) parts.push({ kind: 'text', markdown: text });
      text = '';
      parts.push({ kind: 'permissions', markdown: token.raw, json: String(token['text']) });
    } else {
      text += token.raw;
    }
  }
  if (text.trim()) parts.push({ kind: 'text', markdown: text });
  return parts;
}

// Copies one permission block; the notice to show after it, as a dictionary key and its values.
export async function copy_permissions(json: string, copy: (text: string) => Promise<void>): Promise<{ key: string; values?: Values }> {
  try {
    await copy(json);
    return { key: '已复制' };
  } catch (failure) {
    return { key: '复制失败：{value0}', values: { value0: failure_text(failure) } };
  }
}
