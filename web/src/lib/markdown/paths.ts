// Paths of the user's files named by a Markdown document (links and images), resolved against the
// document's own folder. Both separators are accepted; the document's own separator is kept.

export function is_absolute_path(path: string): boolean {
  return path.startsWith('/') || path.startsWith('\\') || /^[a-z]:[\\/]/i.test(path);
}

export function resolve_path(document_path: string, path: string): string {
  if (!document_path || is_absolute_path(path)) return path;
  const separator = document_path.includes('\\') && !document_path.includes('/') ? '\\' : '/';
  const parts = document_path.split(/[\\/]/);
  parts.pop(); // the document's own name
  const root_length = parts[0] === '' ? 1 : /^[a-z]:$/i.test(parts[0] ?? '') ? 1 : 0;
  for (const part of path.split(/[\\/]/)) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (parts.length > root_length) parts.pop();
    } else {
      parts.push(part);
    }
  }
  const joined = parts.join(separator);
  return joined === '' ? separator : joined;
}
