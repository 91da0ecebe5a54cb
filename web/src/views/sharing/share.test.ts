import { describe, expect, it } from 'vitest';
import { translate } from '../../lib/i18n';
import type { PreparedShareInfo } from '../../lib/records';
import {
  code_in_text,
  left_out_lines,
  package_lines,
  parse_share_code,
  renamed_from,
  share_message,
  share_state,
  shared_ms,
  EXPIRING_MS,
} from './share';

describe('share codes', () => {
  // As the desktop's own reader takes them before a receive.
  it.each([
    ['分享码：abcd2345', 'ABCD2345'],
    ['share code: nuv-abcd2345', 'ABCD2345'],
    ['  NUV-ABCD2345  ', 'ABCD2345'],
    ['nuv-abcd2345', 'ABCD2345'],
    ['分享码:ABCD2345', 'ABCD2345'],
    ['ABCD2345，请查收', 'ABCD2345'],
    ['ABCD2345, thanks', 'ABCD2345'],
    ['\u3000ABCD2345\u0085', 'ABCD2345'],
    ['ABCD23456', null], // nine characters
    ['ABCD2341', null], // 1 is not in the alphabet
    ['ABCD 2345', null], // split in two words
    ['请查收 分享码：ABCD2345', null], // the label is not at the start
    ['NUV-', null],
    ['', null],
    [' \n\t', null],
    ['分享码：', null],
  ])('%j reads as %j', (text, code) => expect(parse_share_code(text)).toBe(code));

  // A pasted message in another language still gives its code; nothing else passes for one.
  it.each([
    ['共有コード：NUV-ABCD2345\n「notes」', 'ABCD2345'],
    ['Código para compartir: nuv-abcd2345.', 'ABCD2345'],
    ['xNUV-ABCD2345', null],
    ['NUV-ABCD23456', null],
    ['see NUV-ABCD2341', null],
  ])('pasted %j gives %j', (text, code) => expect(code_in_text(text)).toBe(code));

  // The message the dialog copies gives its code back when pasted, in each language.
  it.each(['zh-CN', 'en'])('the %s share message carries its code back', (language) => {
    const message = share_message(
      (key, values) => translate(key, language, values),
      { code: 'ABCD2345', name: 'notes', size: 10, expiresAt: '2026-12-27T10:00:00Z' },
      '2026/12/27 10:00',
    );
    expect(parse_share_code(message)).toBe('ABCD2345');
    expect(message).toContain('notes');
    expect(message).toContain('2026/12/27 10:00');
  });
});

describe('package summary', () => {
  const info = (removed: number): PreparedShareInfo => ({
    id: 'x',
    name: 'notes',
    markdown_count: 3,
    image_count: 1,
    removed_nul_count: removed,
    size: 5 * 1024 * 1024,
  });
  const texts = (lines: ReturnType<typeof package_lines>) => lines.map(([key, values]) => translate(key, 'en', values));

  it('counts documents, images and the packed size', () => {
    expect(texts(package_lines(info(0)))).toEqual(['Markdown files: 3', 'Images: 1', 'Packed size: 5.0 MB']);
    expect(package_lines(info(0)).map(([key, values]) => translate(key, 'zh-CN', values))).toEqual([
      '3 个 Markdown 文件',
      '1 张图片',
      '压缩后 5.0 MB',
    ]);
  });

  it('says what stays behind, and the removed zero characters only when there were some', () => {
    expect(left_out_lines(info(0))).toHaveLength(2);
    const lines = texts(left_out_lines(info(3)));
    expect(lines).toHaveLength(3);
    expect(lines[2]).toContain('3');
    expect(lines.join(' ')).not.toMatch(/[\u4e00-\u9fff]/);
  });
});

describe('share history', () => {
  const now = Date.parse('2026-12-20T12:00:00Z');
  it.each([
    ['2026-12-27T12:00:00Z', 'active'],
    ['2026-12-21T11:59:59+00:00', 'expiring'],
    ['2026-12-20T12:00:00.001Z', 'expiring'],
    ['2026-12-20T12:00:00Z', 'expired'], // the moment itself is past
    ['2026-12-20T20:00:00+08:00', 'expired'],
    ['next week', 'unknown'],
  ] as const)('expiring at %s is %s', (expires_at, state) => expect(share_state({ expires_at }, now)).toBe(state));

  it('a day ahead is still active', () => {
    expect(share_state({ expires_at: new Date(now + EXPIRING_MS).toISOString() }, now)).toBe('active');
  });

  // Milliseconds as the desktop stores them; whole seconds from another writer of the file read the same.
  it.each([
    [1_766_232_000_000, 1_766_232_000_000],
    [1_766_232_000, 1_766_232_000_000],
    [0, 0],
  ])('shared at %d is %d ms', (stored, ms) => expect(shared_ms(stored)).toBe(ms));
});

describe('the folder a receive wrote', () => {
  it.each([
    ['/in/notes (2)', ['notes'], 'notes'],
    ['/in/notes (3)', ['notes', 'notes (2)'], 'notes'],
    ['C:\\in\\Notes (2)', ['notes'], 'Notes'], // Windows names clash whatever their case
    ['/in/notes', ['other'], null],
    ['/in/notes (2)', [], null], // a share that is itself called "notes (2)"
    ['/in/notes (1)', ['notes'], null],
  ] as const)('%s after %j was renamed from %j', (path, existing, original) =>
    expect(renamed_from(path, existing)).toBe(original),
  );
});
