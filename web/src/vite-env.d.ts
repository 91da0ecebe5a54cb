/// <reference types="svelte" />
/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_NUV_SITE_ORIGIN?: string;
  readonly VITE_NUV_DOCS_ORIGIN?: string;
}
