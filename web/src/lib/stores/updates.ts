// The application's updates: the newest check's answer and the download, shared by the update notice, the
// about page and the CLI page. They change only through check_update, download_update and install_update.
import { get, writable } from 'svelte/store';
import * as commands from '../commands';
import { failure_text } from '../i18n';
import type { DownloadProgress, UpdateInfo, UpdateSettingsInput } from '../records';
import { shell_api } from '../transport';

export interface UpdateState {
  key: string;
  checking: boolean;
  info: UpdateInfo | null;
  error: string;
}

export type DownloadStage = 'idle' | 'downloading' | 'verifying' | 'ready' | 'installing';

export interface UpdateDownload {
  version: string;
  stage: DownloadStage;
  downloaded: number;
  total: number | null;
  error: string;
}

export const updateState = writable<UpdateState>({ key: '', checking: false, info: null, error: '' });
export const updateDownload = writable<UpdateDownload>({
  version: '',
  stage: 'idle',
  downloaded: 0,
  total: null,
  error: '',
});

let check_number = 0;

// One check per settings text at a time; only the newest check stores its outcome. The command is a parameter
// for the tests.
export async function check_update(
  settings: UpdateSettingsInput,
  automatic: boolean,
  check = commands.check_app_update,
): Promise<void> {
  if (get(updateDownload).stage !== 'idle') return;
  const key = JSON.stringify(settings) ?? '';
  const state = get(updateState);
  if (state.checking && state.key === key) return;
  if (!automatic) updateDownload.update((d) => ({ ...d, error: '' }));
  check_number += 1;
  const mine = check_number;
  updateState.set({ key, checking: true, info: null, error: '' });
  try {
    const info = await check({ config: structuredClone(settings) });
    if (mine === check_number) updateState.set({ key, checking: false, info, error: '' });
  } catch (error) {
    if (mine !== check_number) return;
    // A check the application made by itself (at start, every few hours) fails quietly: an offline machine
    // is no news. It is logged; only a check the user asked for shows its failure.
    if (automatic) console.warn(`update check failed: ${failure_text(error)}`);
    updateState.set({ key, checking: false, info: null, error: automatic ? '' : failure_text(error) });
  }
}

export interface ProgressChannel {
  onmessage: (message: DownloadProgress) => void;
}

function progress_channel(on_message: (message: DownloadProgress) => void): ProgressChannel {
  const api = shell_api();
  if (api) return new api.Channel(on_message as (message: unknown) => void);
  return { onmessage: on_message };
}

export async function download_update(
  settings: UpdateSettingsInput,
  result: { latest_version?: unknown },
  download = commands.download_app_update,
  make_channel: (on_message: (message: DownloadProgress) => void) => ProgressChannel = progress_channel,
): Promise<void> {
  if (get(updateDownload).stage !== 'idle') return;
  const version = typeof result.latest_version === 'string' ? result.latest_version : '';
  updateDownload.set({ version, stage: 'downloading', downloaded: 0, total: null, error: '' });
  const channel = make_channel((message) => {
    if (message === null || typeof message !== 'object') return;
    updateDownload.update((d) => ({ ...d, ...message }));
  });
  try {
    await download({ config: structuredClone(settings), version, onProgress: channel });
    updateDownload.update((d) => ({ ...d, stage: 'ready' }));
  } catch (error) {
    updateDownload.update((d) => ({ ...d, stage: 'idle', error: failure_text(error) }));
  }
}

export async function install_update(install = commands.install_app_update): Promise<void> {
  const current = get(updateDownload);
  if (current.stage !== 'ready') return;
  updateDownload.set({ ...current, stage: 'installing', error: '' });
  try {
    await install({ version: current.version });
  } catch (error) {
    updateDownload.update((d) => ({ ...d, stage: 'ready', error: failure_text(error) }));
  }
}
