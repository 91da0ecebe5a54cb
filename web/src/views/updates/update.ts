// What the update notice and the about page's update section show: the update settings that a check uses,
// the section's one button, the download's progress, and failures in words a user can act on.
import type { Settings, UpdateInfo, UpdateSettings } from '../../lib/records';
import type { UpdateDownload, UpdateState } from '../../lib/stores';

// The built-in update source, used while the settings carry none (the same values as the settings' defaults).
export const DEFAULT_WEBSITE_URL = 'https://www.nuvdavo.com/update/latest-v2.json';
export const DEFAULT_UPDATES: UpdateSettings = {
  source: 'website',
  github_url: 'https://github.com/nuvdavo/nuv-davo',
  website_url: DEFAULT_WEBSITE_URL,
  follow_language: true,
};

// Automatic checks run this often while the main window lives (8 hours).
export const CHECK_INTERVAL_MS = 480 * 60 * 1000;

// The update settings a check uses: the settings' own, or the built-in ones; the maker's site serves the
// Chinese interface, GitHub every other language, while the user kept the built-in source.
export function effective_updates(settings: Pick<Settings, 'updates'> | null, language: string): UpdateSettings {
  const updates = { ...(settings?.updates ?? DEFAULT_UPDATES) };
  if (updates.follow_language && updates.source === 'website' && updates.website_url === DEFAULT_WEBSITE_URL) {
    updates.source = language === 'zh-CN' ? 'website' : 'github';
  }
  return updates;
}

// The notice shows a newer release until the user dismisses it for these settings and that version.
export function notice_key(state: Pick<UpdateState, 'key' | 'info'>): string | null {
  if (!state.info?.available) return null;
  return `${state.key}\n${state.info.latest_version}`;
}

export type UpdateAction = 'check' | 'download' | 'install' | 'none';

export interface UpdateButton {
  label: string;
  action: UpdateAction;
  disabled: boolean;
}

// The section's one button: what it says and does in each stage of the check, the download and the install.
export function update_button(state: UpdateState, download: UpdateDownload, confirming: boolean): UpdateButton {
  switch (download.stage) {
    case 'downloading':
      return { label: '正在下载更新…', action: 'none', disabled: true };
    case 'verifying':
      return { label: '正在校验更新…', action: 'none', disabled: true };
    case 'installing':
      return { label: '正在安装更新…', action: 'none', disabled: true };
    case 'ready':
      return { label: '重启并更新', action: 'install', disabled: confirming || state.checking };
    case 'idle':
      break;
  }
  if (state.checking) return { label: '正在检查更新…', action: 'none', disabled: true };
  if (state.info?.available) return { label: '下载更新', action: 'download', disabled: confirming };
  return { label: '检查更新', action: 'check', disabled: confirming };
}

// The download's share in whole per cent (at most 100), or null while the size is unknown.
export function download_percent(download: Pick<UpdateDownload, 'downloaded' | 'total'>): number | null {
  const { downloaded, total } = download;
  if (total === null || !Number.isFinite(total) || total <= 0) return null;
  return Math.min(100, Math.floor((downloaded / total) * 100));
}

// Megabytes received, to one decimal.
export function downloaded_megabytes(downloaded: number): string {
  return (Math.max(0, downloaded) / 1048576).toFixed(1);
}

// The line under the section's heading after a check.
export function check_line(info: UpdateInfo | null): { key: string; value: string } | null {
  if (!info) return null;
  return info.available
    ? { key: '发现新版本 {value0}', value: info.latest_version }
    : { key: '当前已是最新版本（{value0}）', value: info.current_version };
}

// A failure text of the native side: its message, then each cause after ": " (causes are the libraries' own,
// often English). The message is what the dictionaries know.
export function failure_parts(text: string): { head: string; causes: string } {
  const at = text.indexOf(': ');
  if (at < 0) return { head: text, causes: '' };
  return { head: text.slice(0, at), causes: text.slice(at + 2) };
}

// The install's refusal of a program folder that the user may not change.
const UNWRITABLE = '程序文件夹不可写入：{value0}';

// What a refusal means for the user, where the message alone leaves it open.
export function failure_advice(text: string): string | null {
  const { head, causes } = failure_parts(text);
  if (head === '此版本未配置更新签名公钥，无法安装更新') return '这个版本没有更新签名公钥，无法验证更新包，请从官方渠道下载安装新版本。';
  if (head === '更新下载或签名校验失败' && /signature|signed/i.test(causes))
    return '下载的更新包没有通过签名校验，可能已损坏或不是官方发布的版本，已被丢弃。';
  if (head.startsWith(UNWRITABLE.slice(0, UNWRITABLE.indexOf('{'))))
    return 'NUV Davo 所在的文件夹不允许写入（例如由系统的软件包管理器安装），请用安装它的方式更新。';
  return null;
}
