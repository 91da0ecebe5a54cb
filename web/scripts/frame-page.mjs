// The build of a page that the interface shows in a frame sandboxed without "allow-same-origin" (the
// reading-level reader, the note converter): the page with its script and style sheet in dist/<folder>/,
// referenced relatively, since the desktop serves each on a scheme of its own (under a path of the shell's
// choosing) and browser mode from the same server as the interface. Its script is a classic one: the frame's
// origin is opaque, and a module script would be fetched as a cross-origin request.
import path from 'node:path';

const classic_script = {
  name: 'nuv-frame-page-classic-script',
  enforce: 'post',
  transformIndexHtml(html) {
    return html
      .replace(/<script type="module" crossorigin src=/g, '<script defer src=')
      .replace(/<script type="module" src=/g, '<script defer src=')
      .replace(/<link rel="stylesheet" crossorigin href=/g, '<link rel="stylesheet" href=');
  },
};

// The configuration of the page whose index.html lies in `here`, built into dist/`folder`, its files named
// `name`-<hash>.
export function frame_page_config(here, folder, name) {
  return {
    root: here,
    base: './',
    plugins: [classic_script],
    build: {
      outDir: path.join(here, '..', 'dist', folder),
      emptyOutDir: true,
      assetsDir: '.',
      assetsInlineLimit: 0,
      modulePreload: false,
      target: 'es2022',
      rollupOptions: { output: { entryFileNames: `${name}-[hash].js`, assetFileNames: `${name}-[hash][extname]` } },
    },
  };
}
