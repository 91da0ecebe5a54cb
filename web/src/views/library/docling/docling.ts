// The document-component (Docling) dialog's rules: how often the state is read, which request installs the
// chosen profiles, and the progress shown.
import type { DoclingProfile, DoclingStatus } from '../../../lib/records';

export { bytes_text } from '../../../lib/format';

export const POLL_RUNNING_MS = 700;
export const POLL_IDLE_MS = 3000;

export const PROFILES: readonly { id: DoclingProfile; label: string }[] = [
  { id: 'documents', label: '文档格式' },
  { id: 'media', label: '音频与视频' },
];

export function poll_interval(status: DoclingStatus | null): number {
  return status?.running ? POLL_RUNNING_MS : POLL_IDLE_MS;
}

export function profile_installed(status: DoclingStatus | null, id: DoclingProfile): boolean {
  if (!status) return false;
  const profile = status.profiles.find((entry) => entry.id === id);
  // A service without per-profile installation has one installation for everything.
  return profile ? profile.installed : status.profiles.length === 0 && status.installed;
}

export type InstallRequest =
  | { command: 'install_docling_from_resource'; profiles: DoclingProfile[] }
  | { command: 'install_docling_profiles'; profiles: DoclingProfile[] }
  | { command: 'install_docling' };

// Installing through the command line: the chosen profiles, or everything on a service without profiles.
export function command_line_install(status: DoclingStatus | null, wanted: readonly DoclingProfile[]): InstallRequest {
  if (!status || status.profiles.length === 0) return { command: 'install_docling' };
  return { command: 'install_docling_profiles', profiles: [...wanted] };
}

// The default install: from the bundled resource while the documents profile is wanted and missing, else
// through the command line.
export function default_install(status: DoclingStatus | null, wanted: readonly DoclingProfile[]): InstallRequest {
  if (wanted.includes('documents') && !profile_installed(status, 'documents'))
    return { command: 'install_docling_from_resource', profiles: [...wanted] };
  return command_line_install(status, wanted);
}

// The progress of a running installation from 0 to 100 (the service's percent, else the bytes downloaded),
// or null when unknown.
export function progress_percent(status: DoclingStatus | null): number | null {
  if (!status) return null;
  let value: number | null = null;
  if (status.percent !== null && Number.isFinite(status.percent)) value = status.percent;
  else if (status.total) value = (status.downloaded / status.total) * 100;
  else if (status.packages_total > 0) value = (status.packages_done / status.packages_total) * 100;
  return value === null ? null : Math.min(100, Math.max(0, value));
}

// The formats the installation converts, as "pdf, docx, …" per group.
export function formats_text(formats: readonly [string, string[]][]): string {
  return formats.map(([name, extensions]) => (extensions.length ? `${name} (${extensions.join(', ')})` : name)).join(' · ');
}
