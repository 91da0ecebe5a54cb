// The address at which the page plays a registered media file: the "nuv-media" scheme, the id as its path.
import { scheme_url } from '../../../lib/transport';

export const MEDIA_SCHEME = 'nuv-media';

export function media_url(id: string): string {
  return scheme_url(MEDIA_SCHEME, encodeURIComponent(id));
}
