// The product's public web site and the built-in about links. The site origin is a build setting
// (VITE_NUV_SITE_ORIGIN) and must be the native build's NUV_WEBSITE_ORIGIN: the content security policy admits
// that origin for connections and frames, and the publishing site service is reached there (the desktop
// accepts subscribed documents only from its NUV_PUBLIC_SITE_ORIGIN, the same value by default).
export const SITE_ORIGIN: string = import.meta.env.VITE_NUV_SITE_ORIGIN ?? 'https://nuv-davo.example';
export const DOCS_ORIGIN: string = import.meta.env.VITE_NUV_DOCS_ORIGIN ?? 'https://docs.nuv.ai';

// The about links by key, the same targets the desktop opens for "open_about_link".
export const ABOUT_LINKS: Readonly<Record<string, string>> = Object.freeze({
  project: 'https://github.com/nuv-ai/nuv-davo',
  company: 'https://www.plimo.ai/',
  docling: 'https://www.docling.ai/',
  'plimo-console': 'https://console.plimo.ai/',
  '302-api-keys': 'https://dash.302.ai/apis/list',
});

// The help pages of a language: its `docs` segment followed by "/docs".
export function docs_url(docs_code: string): string {
  return `${DOCS_ORIGIN}/${docs_code}/docs`;
}
