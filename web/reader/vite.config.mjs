// The reading-level reader's own build: a page with its script and style sheet in dist/reader/, referenced
// relatively, since the desktop serves it on a scheme of its own (under a path of the shell's choosing) and
// browser mode from the same server as the interface. Its script is a classic one: the frame's origin is
// opaque, and a module script would be fetched as a cross-origin request.
import { defineConfig } from 'vite';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

const classic_script = {
  name: 'nuv-reader-classic-script',
  enforce: 'post',
  transformIndexHtml(html) {
    return html
      .replace(/<script type="module" crossorigin src=/g, '<script defer src=')
      .replace(/<script type="module" src=/g, '<script defer src=')
      .replace(/<link rel="stylesheet" crossorigin href=/g, '<link rel="stylesheet" href=');
  },
};

export default defineConfig({
  root: here,
  base: './',
  plugins: [classic_script],
  build: {
    outDir: path.join(here, '..', 'dist', 'reader'),
    emptyOutDir: true,
    assetsDir: '.',
    assetsInlineLimit: 0,
    modulePreload: false,
    target: 'es2022',
    rollupOptions: { output: { entryFileNames: 'reader-[hash].js', assetFileNames: 'reader-[hash][extname]' } },
  },
});
