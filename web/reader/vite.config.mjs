// The reading-level reader's own build: a page of its own in dist/reader/ (see scripts/frame-page.mjs).
import { defineConfig } from 'vite';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { frame_page_config } from '../scripts/frame-page.mjs';

export default defineConfig(frame_page_config(path.dirname(fileURLToPath(import.meta.url)), 'reader', 'reader'));
