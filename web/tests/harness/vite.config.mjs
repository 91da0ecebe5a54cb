// The development page of the shared pieces, built on its own (never part of web/dist).
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';
import { katex_woff2_only } from '../../scripts/katex-woff2.mjs';

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/',
  plugins: [katex_woff2_only(), svelte({ configFile: fileURLToPath(new URL('../../svelte.config.js', import.meta.url)) })],
  // NUV_PLAIN=1: not minified, so that a benchmark's profile names the functions.
  build: { minify: process.env.NUV_PLAIN ? false : undefined, emptyOutDir: true, assetsInlineLimit: 0, target: 'es2022', chunkSizeWarningLimit: 4096 },
  logLevel: 'warn',
});
