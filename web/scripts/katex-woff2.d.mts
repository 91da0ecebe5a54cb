import type { Plugin } from 'vite';
export function katex_woff2_only(): Plugin;
