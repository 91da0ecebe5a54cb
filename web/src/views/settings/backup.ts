// The backup panel's checks and derived values.
import type { ImportPreview } from '../../lib/records';

export const TEXT_PASSWORD_SHORT = '备份密码至少需要 8 个字符';
export const TEXT_PASSWORD_MISMATCH = '两次输入的密码不一致';

// Protection on: at least 8 code points once the white space around it is removed, and the confirmation
// equal to the password exactly as typed.
export function export_password_problem(password: string, confirmation: string): string | null {
  if ([...password.trim()].length < 8) return TEXT_PASSWORD_SHORT;
  if (password !== confirmation) return TEXT_PASSWORD_MISMATCH;
  return null;
}


export type Mapping = Record<string, string | null>;

// A folder that exists here stays where it is; one that does not waits for a place.
export function initial_mapping(preview: ImportPreview): Mapping {
  const mapping: Mapping = {};
  for (const folder of preview.folders) mapping[folder.path] = folder.available ? folder.path : '';
  return mapping;
}

export function blocked(preview: ImportPreview | null, mapping: Mapping): boolean {
  return preview !== null && preview.folders.some((folder) => mapping[folder.path] === '');
}

export function folder_title(folder: { title?: unknown }): string | null {
  return typeof folder.title === 'string' && folder.title !== '' ? folder.title : null;
}

export function new_sites(preview: ImportPreview | null, mapping: Mapping): number {
  if (!preview) return 0;
  return preview.folders.filter((folder) => {
    const target = mapping[folder.path];
    return folder_title(folder) !== null && target !== '' && target !== null && target !== undefined;
  }).length;
}

export function is_password_request(reply: unknown): boolean {
  return reply !== null && typeof reply === 'object' && 'passwordRequired' in reply;
}

// The three interface preferences an import writes, from its reply.
export function imported_preferences(reply: { gallery?: unknown; discover?: unknown; discoverFirst?: unknown }): Record<string, string> {
  const discover = reply.discover === true;
  return {
    'nuv.answer.figureDisplay': reply.gallery === true ? 'gallery' : 'inline',
    'nuv.discover.visible': discover ? '1' : '0',
    'nuv.discover.start': discover && reply.discoverFirst === true ? '1' : '0',
  };
}
