// The start script: mounts one root component into #app, chosen once at load. The quick-search window's
// root is a chunk of its own; the main window's and the login's come with this script, so that their start
// waits for no further request.
import { mount, type Component } from 'svelte';
import './app.css';
import { restore_theme } from './lib/frame/page';
import { show_last_language } from './lib/i18n';
import { browser_mode } from './lib/mode';
import { choose_root } from './lib/root';
import { install_pressed_titles } from './lib/ui/pressed_titles';
import { install_tab_key_names } from './lib/ui/tab_key';
import MainApp from './MainApp.svelte';
import WebLogin from './WebLogin.svelte';

install_tab_key_names();
install_pressed_titles();
restore_theme();
// The page's first frame is drawn in the language last shown.
const language = show_last_language();
const target = document.getElementById('app');
if (target) {
  const root = choose_root(browser_mode, location.search);
  const load: Promise<Component> =
    root === 'quick-search'
      ? import('./QuickSearchApp.svelte').then((module) => module.default as Component)
      : Promise.resolve((root === 'web-login' ? WebLogin : MainApp) as Component);
  void Promise.all([load, language]).then(([component]) => mount(component, { target }));
}
