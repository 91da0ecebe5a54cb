// The share dialog's rules: share codes as the native side reads them (typed, pasted or found in the
// clipboard), what a prepared package holds and leaves out, the message that carries a code, the states of
// the share history and the folder a receive wrote into.
import { bytes_text } from '../../lib/format';
import type { Values } from '../../lib/i18n';
import { base_name } from '../../lib/paths';
import type { PreparedShareInfo, ShareHistoryEntry, UploadedShare } from '../../lib/records';

// The characters of a share code: no 0, 1, I or O, which read alike.
export const SHARE_CODE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
export const CODE_PREFIX = 'NUV-';

// Unicode White_Space (JavaScript's trim also takes U+FEFF and leaves U+0085).
const SPACE = '\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
const TRIM = new RegExp(`^[${SPACE}]+|[${SPACE}]+$`, 'g');
const FIRST_RUN = new RegExp(`^[^${SPACE}]*`);
const LABELS = ['分享码：', '分享码:', 'SHARE CODE:'];

const trim = (text: string) => text.replace(TRIM, '');
const upper_ascii = (text: string) => text.replace(/[a-z]/g, (c) => c.toUpperCase());
const in_alphabet = (code: string) => [...code].every((c) => SHARE_CODE_ALPHABET.includes(c));

// The 8-character code of a text, as the desktop reads it before a receive: an optional label at the very
// start ("分享码：", "SHARE CODE:"), then the first word, without "NUV-", up to its first character that is
// not a letter or digit. Null when that is not a code.
export function parse_share_code(text: string): string | null {
  let rest = upper_ascii(trim(text));
  const label = LABELS.find((l) => rest.startsWith(l));
  if (label) rest = trim(rest.slice(label.length));
  let word = FIRST_RUN.exec(rest)?.[0] ?? '';
  if (word.startsWith(CODE_PREFIX)) word = word.slice(CODE_PREFIX.length);
  const code = /^[A-Z0-9]*/.exec(word)?.[0] ?? '';
  return code.length === 8 && in_alphabet(code) ? code : null;
}

// The code in a pasted text: as typed, or the "NUV-" code anywhere in a longer message (a message written in
// another language than the label's).
export function code_in_text(text: string): string | null {
  const direct = parse_share_code(text);
  if (direct) return direct;
  for (const match of upper_ascii(text).matchAll(/(?:^|[^A-Z0-9])NUV-([A-Z0-9]+)/g)) {
    const code = match[1] ?? '';
    if (code.length === 8 && in_alphabet(code)) return code;
  }
  return null;
}

export const shown_code = (code: string) => `${CODE_PREFIX}${code}`;

// One line of text to translate with its values.
export type Line = readonly [string, Values?];

// What the package holds.
export function package_lines(info: PreparedShareInfo): Line[] {
  return [
    ['{value0} 个 Markdown 文件', { value0: info.markdown_count }],
    ['{value0} 张图片', { value0: info.image_count }],
    ['压缩后 {value0}', { value0: bytes_text(info.size) }],
  ];
}

// What stays behind, and why.
export function left_out_lines(info: PreparedShareInfo): Line[] {
  const lines: Line[] = [
    ['只分享 Markdown 文件和其中显示的本地图片；其他文件不会打包。'],
    ['网络图片、分享文件夹以外的图片、读取不到或内容与格式不符的图片会被略过。'],
  ];
  if (info.removed_nul_count > 0)
    lines.push(['已从打包的副本中去掉 {value0} 个空字符，原文件没有改动。', { value0: info.removed_nul_count }]);
  return lines;
}

// An RFC 3339 time as milliseconds, or null.
export function time_of(text: string): number | null {
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

// The message that hands a share to someone: the code under its label (which another desktop recognises in
// the clipboard), the share's name and its expiry.
export function share_message(translate: (key: string, values?: Values) => string, share: UploadedShare, expires: string): string {
  const lines = [translate('分享码：{value0}', { value0: shown_code(share.code) })];
  lines.push(expires ? translate('「{value0}」，有效期至 {value1}', { value0: share.name, value1: expires }) : translate('「{value0}」', { value0: share.name }));
  lines.push(translate('在 NUV Davo 中打开「接收分享」，输入分享码即可接收。'));
  return lines.join('\n');
}

export type ShareState = 'active' | 'expiring' | 'expired' | 'unknown';
export const EXPIRING_MS = 24 * 60 * 60 * 1000;

// A listed share at `now`: still live, live for less than a day, past its expiry (the list was read before),
// or of an expiry that does not read as a time.
export function share_state(entry: Pick<ShareHistoryEntry, 'expires_at'>, now: number): ShareState {
  const expires = time_of(entry.expires_at);
  if (expires === null) return 'unknown';
  if (expires <= now) return 'expired';
  return expires - now < EXPIRING_MS ? 'expiring' : 'active';
}

export const STATE_TEXT: Record<ShareState, string> = {
  active: '有效',
  expiring: '即将过期',
  expired: '已过期',
  unknown: '有效期未知',
};

// When a listed share was made, in milliseconds: the desktop stores milliseconds; a record in whole seconds
// (as another writer of the same file may keep it) would otherwise read as a day in January 1970.
export function shared_ms(shared_at: number): number {
  return shared_at > 0 && shared_at < 1e11 ? shared_at * 1000 : shared_at;
}

// The folder name a receive took in place of one already there: a share is never merged into an existing
// folder, so "notes" that existed makes the share land in "notes (2)". `existing` are the receive folder's
// folders before the receive; null when nothing was renamed.
export function renamed_from(received_path: string, existing: readonly string[]): string | null {
  const match = /^(.*) \((\d+)\)$/.exec(base_name(received_path));
  if (!match || Number(match[2]) < 2) return null;
  const original = match[1] ?? '';
  const lower = original.toLowerCase();
  return existing.some((name) => name === original || name.toLowerCase() === lower) ? original : null;
}
