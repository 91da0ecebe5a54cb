import * as commands from '../../lib/commands';
import { failure_text } from '../../lib/i18n';

// Where a model's or a parsing service's API key is issued: the about link ("open_about_link") of its
// provider, or null when the provider is one the application does not know.
const ANSWER_DEFAULT_HOST = '302.ai';
const MAKER_MODEL_HOST = 'api.nuvdavo.com';

export type KeyLink = '302-api-keys' | 'plimo-console';

function host_of(url: string): string | null {
  try {
    return new URL(url.trim()).hostname.toLowerCase();
  } catch {
    return null;
  }
}

// A model is known by its address: the 302 service (any of its hosts) or the maker's own model platform.
export function model_key_link(url: string): KeyLink | null {
  const host = host_of(url);
  if (host === null) return null;
  if (host === ANSWER_DEFAULT_HOST || host.endsWith(`.${ANSWER_DEFAULT_HOST}`)) return '302-api-keys';
  if (host === MAKER_MODEL_HOST) return 'plimo-console';
  return null;
}

// A MinerU provider: only the 302 service has a key page among the built-in links.
export function mineru_key_link(provider: string): KeyLink | null {
  return provider === '302' ? '302-api-keys' : null;
}

// Opens a built-in about link in the browser: the failure's text, or '' when it opened.
export async function open_about(target: string): Promise<string> {
  try {
    await commands.open_about_link({ target });
    return '';
  } catch (failure) {
    return failure_text(failure);
  }
}
