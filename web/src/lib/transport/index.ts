// The two ways every view reaches the program: `command_call` and `event_listen`. In the desktop windows
// they ride on the web-view shell's bridge (window.__NUV__); in browser mode they become requests to the
// local service's web server. No view knows which one it runs on.

import { browser_mode } from '../mode';
import { ABOUT_LINKS } from '../site';
import { shared_listener } from './shared_listener';
import type { EventHandler, Unsubscribe } from './types';
import { random_uuid } from './uuid';
import { WebTransport, type AccessAction } from './web';

export type { AppEvent, EventHandler, Unsubscribe } from './types';
export { random_uuid } from './uuid';

export const TEXT_NO_SHELL = '桌面接口不可用';
export const TEXT_UNKNOWN_ABOUT_LINK = '未知的关于页面链接';
export const TEXT_UNSUPPORTED_LINK = '不支持此链接地址';
export const TEXT_COPY_REFUSED = '浏览器不允许复制';

// The shell's page API, as the injected script defines it.
export interface ShellChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
  close(): void;
}
export interface ShellApi {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unsubscribe>;
  Channel: new (onmessage?: (message: unknown) => void) => ShellChannel;
  // The address at which the page reaches `path` of one of the application's custom schemes.
  schemeUrl?(scheme: string, path: string): string;
  dialog?: {
    open(options: { title?: string; defaultPath?: string; directory?: boolean; multiple?: boolean }): Promise<unknown>;
  };
  window: {
    startDragging(): Promise<unknown>;
    minimize(): Promise<unknown>;
    toggleMaximize(): Promise<unknown>;
    close(): Promise<unknown>;
  };
}

export function shell_api(): ShellApi | null {
  if (typeof window === 'undefined') return null;
  return ((window as unknown as { __NUV__?: ShellApi }).__NUV__ ?? null) as ShellApi | null;
}

// The address of `path` (no leading "/") of the custom scheme `scheme`, as the shell serves it.
export function scheme_url(scheme: string, path: string): string {
  return shell_api()?.schemeUrl?.(scheme, path) ?? `${scheme}://localhost/${path}`;
}

// One folder chosen in the system's folder dialog (desktop only): its path, or null when cancelled.
export async function choose_folder(title: string): Promise<string | null> {
  const dialog = shell_api()?.dialog;
  if (!dialog) throw TEXT_NO_SHELL;
  const chosen = await dialog.open({ title, directory: true, multiple: false });
  const first = Array.isArray(chosen) ? chosen[0] : chosen;
  return typeof first === 'string' && first !== '' ? first : null;
}

// Files chosen in the system's multi-select file dialog (desktop): their paths; none when cancelled or where
// there is no dialog.
export async function choose_files(title?: string, filters?: { name: string; extensions: string[] }[]): Promise<string[]> {
  const dialog = shell_api()?.dialog;
  if (!dialog) return [];
  const chosen = await dialog.open({ ...(title ? { title } : {}), ...(filters ? { filters } : {}), multiple: true, directory: false });
  if (Array.isArray(chosen)) return chosen.filter((p): p is string => typeof p === 'string');
  return typeof chosen === 'string' ? [chosen] : [];
}

function sleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    }
    signal.addEventListener('abort', done, { once: true });
  });
}

function safe_storage(name: 'localStorage' | 'sessionStorage'): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window[name];
  } catch {
    return null;
  }
}

// The one browser-mode session of this page.
export const web = new WebTransport({
  fetch: (input, init) => fetch(input, init),
  local: safe_storage('localStorage'),
  session: safe_storage('sessionStorage'),
  uuid: random_uuid,
  sleep,
  warn: (message) => console.warn(message),
});

// A mail link with only the header fields a mail client takes as text ("to", "cc", "subject", "body"), as the
// desktop's opener hands it over: others, such as "attach" naming a file, are dropped, and so is a fragment.
export function mail_link(url: URL): string {
  const [address = '', fields = ''] = url.href.slice('mailto:'.length).split('#')[0]!.split(/\?(.*)/s);
  const name = (field: string) => {
    const raw = field.split('=')[0]!;
    try {
      return decodeURIComponent(raw).toLowerCase();
    } catch {
      return raw.toLowerCase();
    }
  };
  const kept = fields
    .split('&')
    .filter((field) => field.includes('=') && ['to', 'cc', 'subject', 'body'].includes(name(field)));
  return `mailto:${address}${kept.length ? `?${kept.join('&')}` : ''}`;
}

// Opens an outside address in a new tab, after the same scheme check as the desktop's opener.
function open_in_browser(address: string): void {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new Error(TEXT_UNSUPPORTED_LINK);
  }
  if (!['http:', 'https:', 'mailto:'].includes(url.protocol)) throw new Error(TEXT_UNSUPPORTED_LINK);
  window.open(url.protocol === 'mailto:' ? mail_link(url) : url.href, '_blank', 'noopener,noreferrer');
}

function arg_text(args: Record<string, unknown> | undefined, key: string): string {
  const value = args?.[key];
  return typeof value === 'string' ? value : '';
}

export async function command_call<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  if (!browser_mode) {
    const api = shell_api();
    if (api === null) throw TEXT_NO_SHELL;
    return (await api.invoke(name, args)) as T;
  }
  if (name === 'open_external_link') {
    open_in_browser(arg_text(args, 'url'));
    return undefined as T;
  }
  if (name === 'open_about_link') {
    const target = arg_text(args, 'target');
    if (!Object.hasOwn(ABOUT_LINKS, target)) throw new Error(TEXT_UNKNOWN_ABOUT_LINK);
    open_in_browser(ABOUT_LINKS[target] as string);
    return undefined as T;
  }
  return (await web.send_operation(name, args)) as T;
}

// An event by its name, its payload as it came; the views listen through the typed `event_listen` of
// lib/commands/events.ts.
export async function listen_event(name: string, handler: EventHandler): Promise<Unsubscribe> {
  if (browser_mode) return web.listen(name, handler);
  const api = shell_api();
  if (api === null) throw TEXT_NO_SHELL;
  return api.listen(name, handler);
}

export const listen_data_changed = shared_listener(listen_event, 'data-changed');

// --- browser-mode session layer ------------------------------------------------------------------------------

export const open_web_session = (code: string) => web.open_session(code);
export const end_web_session = () => web.end_session();
export const stored_access_code = () => web.stored_access_code();
export const on_signed_out = (handler: () => void) => web.on_signed_out(handler);
export const on_access_code_required = (handler: (required: boolean) => void) => web.on_access_code_required(handler);
export const on_web_reconnected = (handler: () => void) => web.on_reconnected(handler);
export const change_web_access = (action: AccessAction) => web.change_access(action);
export const upload_web_file = (folder: string, path: string, bytes: BodyInit, signal?: AbortSignal) =>
  web.upload_file(folder, path, bytes, signal);
export const upload_web_chat_image = (file: File) => web.upload_chat_image(file);

// --- native file dialogs (desktop) ----------------------------------------------------------------------------

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  filters?: { name: string; extensions: string[] }[];
}

// The shell's open dialog for one file or folder: the chosen path, or null when it was closed.
export async function open_dialog(options: OpenDialogOptions): Promise<string | null> {
  const api = shell_api();
  if (api === null) throw TEXT_NO_SHELL;
  const chosen = await api.invoke('plugin:dialog|open', { options: { ...options, multiple: false } });
  return typeof chosen === 'string' ? chosen : null;
}

// --- clipboard -----------------------------------------------------------------------------------------------

export async function copy_to_clipboard(text: string): Promise<void> {
  if (!browser_mode || (navigator.clipboard && typeof navigator.clipboard.writeText === 'function')) {
    await navigator.clipboard.writeText(text);
    return;
  }
  // A page that is not a secure context has no asynchronous clipboard: copy from a hidden text area.
  const focused = document.activeElement as HTMLElement | null;
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.setAttribute('aria-hidden', 'true');
  area.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;pointer-events:none;';
  document.body.appendChild(area);
  try {
    area.select();
    if (!document.execCommand('copy')) throw new Error(TEXT_COPY_REFUSED);
  } catch {
    throw new Error(TEXT_COPY_REFUSED);
  } finally {
    area.remove();
    focused?.focus?.();
  }
}
