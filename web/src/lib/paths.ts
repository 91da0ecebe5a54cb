// Paths as the service names them, in either slash.

// The last part of a path, either slash counting; the path itself when it has none.
export function base_name(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}
