import { path_within } from '../../../lib/frame/start';
import { base_name } from '../../../lib/paths';

// The index history's file log: one JSON object per line naming a file; lines that are not such objects are
// shown as text.
export interface LogLine {
  path: string | null;
  status: string;
  error: string;
  text: string;
}

export function parse_log(raw: string | null): LogLine[] {
  if (!raw) return [];
  const out: LogLine[] = [];
  for (const line of raw.split('\n')) {
    const text = line.trim();
    if (!text) continue;
    let value: unknown = null;
    try {
      value = JSON.parse(text);
    } catch {
      value = null;
    }
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      const record = value as Record<string, unknown>;
      const path = typeof record['path'] === 'string' ? record['path'] : null;
      const status = typeof record['status'] === 'string' ? record['status'] : '';
      const error = typeof record['error'] === 'string' ? record['error'] : '';
      out.push({ path, status, error, text });
    } else {
      out.push({ path: null, status: '', error: '', text });
    }
  }
  return out;
}

// A logged file's path below the folder of its pass ("inner/deep.md"); its name when it lies elsewhere.
export function relative_path(path: string, folder: string): string {
  const base = folder.replace(/[\\/]+$/, '');
  return base && path !== base && path_within(path, base) ? path.slice(base.length + 1) : base_name(path);
}
