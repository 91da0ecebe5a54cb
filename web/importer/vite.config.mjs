// The note converter's own build: a page of its own in dist/importer/ (see scripts/frame-page.mjs), holding the
// converters and their libraries, which the interface's own bundle does not.
import { defineConfig } from 'vite';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { frame_page_config } from '../scripts/frame-page.mjs';

export default defineConfig(frame_page_config(path.dirname(fileURLToPath(import.meta.url)), 'importer', 'importer'));
