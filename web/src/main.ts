// The start script: mounts one root component into #app, chosen once at load. Each root is a chunk of its
// own, so the quick-search window's page holds nothing of the main window's frame.
import { mount, type Component } from 'svelte';
import './app.css';
import { restore_theme } from './lib/frame/page';
import { show_last_language } from './lib/i18n';
import { browser_mode } from './lib/mode';
import { choose_root } from './lib/root';
import { install_tab_key_names } from './lib/ui/tab_key';

install_tab_key_names();
restore_theme();
// The page's first frame is drawn in the language last shown.
const language = show_last_language();
const target = document.getElementById('app');
if (target) {
  const root = choose_root(browser_mode, location.search);
  const load =
    root === 'web-login'
      ? import('./WebLogin.svelte')
      : root === 'quick-search'
        ? import('./QuickSearchApp.svelte')
        : import('./MainApp.svelte');
  void Promise.all([load, language]).then(([module]) => mount(module.default as Component, { target }));
}
