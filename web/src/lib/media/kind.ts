// The local audio and video files that the application plays itself: the five kinds of the native media
// table, by the name's extension in any letter case.
export type MediaKind = 'audio' | 'video';

export function media_kind(name: string): MediaKind | null {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  switch (name.slice(dot + 1).toLowerCase()) {
    case 'mp3':
    case 'wav':
    case 'm4a':
      return 'audio';
    case 'mov':
    case 'mp4':
      return 'video';
    default:
      return null;
  }
}
