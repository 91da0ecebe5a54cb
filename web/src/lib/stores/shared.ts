// Module-level stores: state that outlives a component or is shared by components that do not contain each
// other. The update stores change only through check_update, download_update and install_update.
import { get, readonly, writable, type Readable, type Writable } from 'svelte/store';
import * as commands from '../commands';
import { failure_text } from '../i18n';
import type { DoclingStatus, DownloadProgress, SiteRecord, UpdateInfo, UpdateSettingsInput } from '../records';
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
    if (mine === check_number) updateState.set({ key, checking: false, info: null, error: failure_text(error) });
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

// --- site records ----------------------------------------------------------------------------------------------

// The published and subscribed site records of the desktop ("list_sites": published rows first), loaded by the
// main window's start load. Each record keeps the JSON form the site commands give.
export const siteRecords = writable<readonly SiteRecord[]>([]);

export async function load_site_records(list = commands.list_sites): Promise<void> {
  const records = await list();
  siteRecords.set(Array.isArray(records) ? records.filter((r) => r && typeof r === 'object') : []);
}

// --- document component ------------------------------------------------------------------------------------

export const doclingStatus = writable<DoclingStatus | null>(null);

export interface DoclingInstallRequest {
  profiles: string[];
  formats: string[];
  apply?: () => void;
  valid: boolean;
  pending: boolean;
  started: boolean;
  action?: string;
}
export const doclingInstallRequest = writable<DoclingInstallRequest | null>(null);
export const doclingDownloadOpen = writable<boolean>(false);

let status_generation = 0;
let status_request: Promise<DoclingStatus> | null = null;

// One status request is shared by all callers while it runs; a forced refresh starts a new one and the
// answers of older ones are ignored.
export function refresh_docling_status(force = false, status = commands.get_docling_status): Promise<DoclingStatus> {
  if (status_request && !force) return status_request;
  status_generation += 1;
  const mine = status_generation;
  const request = status().then(
    (status) => {
      if (mine === status_generation) doclingStatus.set(status);
      return status;
    },
    (error: unknown) => {
      throw error;
    },
  );
  status_request = request;
  void request.finally(() => {
    if (status_request === request) status_request = null;
  }).catch(() => undefined);
  return request;
}

// A status handed over directly (after an installation step) replaces the value and outdates requests in
// flight.
export function set_docling_status(status: DoclingStatus): void {
  status_generation += 1;
  status_request = null;
  doclingStatus.set(status);
}

// --- online imports ----------------------------------------------------------------------------------------------

export interface ApifyRun {
  phase: string;
  remoteId?: string;
  preset?: string;
  checking: boolean;
  onImported?: () => void;
  error?: string;
  finalStatus?: string;
  preview?: unknown;
  mapping?: unknown;
  progress?: unknown;
}

// Writers (the online-import views) hold the writable; everyone else sees the read-only map.
export const apifyRunsWritable: Writable<ReadonlyMap<string, ApifyRun>> = writable(new Map());
export const apifyRuns: Readable<ReadonlyMap<string, ApifyRun>> = readonly(apifyRunsWritable);
