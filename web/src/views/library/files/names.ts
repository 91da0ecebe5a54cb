// Whether a name can be a new folder's: one part of a path, not "." or "..", without the characters that
// no file system of the platforms takes.
const FORBIDDEN = new RegExp('[\\\\/:*?\\x22<>|\\u0000-\\u001f]');

export function folder_name_problem(name: string): string {
  const value = name.trim();
  if (!value) return '请输入文件夹名称';
  if (value === '.' || value === '..' || FORBIDDEN.test(value)) return '文件夹名称不能包含斜杠、冒号、星号、问号、引号、尖括号或竖线';
  if (value.length > 255) return '文件夹名称过长';
  return '';
}
