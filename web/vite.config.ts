import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { katex_woff2_only } from './scripts/katex-woff2.mjs';

// The build output (dist/) is embedded into the application as it stands: every asset is referenced by an
// absolute path from the site root, so the page works from the desktop's asset protocol and from the local
// service's web server alike, and nothing is inlined into the page (its policy admits no inline script).
export default defineConfig({
  base: '/',
  plugins: [katex_woff2_only(), svelte()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    target: 'es2022',
    chunkSizeWarningLimit: 2048,
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  preview: { host: '127.0.0.1' },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    setupFiles: ['src/test_setup.ts'],
    // A test's time limit only catches one that hangs: the long-text tests take a second alone and several
    // while the native build runs beside them (scripts/test), where vitest's 5 s cut them off.
    testTimeout: 30_000,
  },
});
