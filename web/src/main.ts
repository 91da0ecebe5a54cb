// The start script: mounts one root component into #app, chosen once at load.
import { mount } from 'svelte';
import './app.css';
import { restore_theme } from './lib/frame/page';
import { browser_mode } from './lib/mode';
import { choose_root } from './lib/root';
import { install_tab_key_names } from './lib/ui/tab_key';
import MainApp from './MainApp.svelte';
import QuickSearchApp from './QuickSearchApp.svelte';
import WebLogin from './WebLogin.svelte';

install_tab_key_names();
restore_theme();
const target = document.getElementById('app');
if (target) {
  const root = choose_root(browser_mode, location.search);
  const component = root === 'web-login' ? WebLogin : root === 'quick-search' ? QuickSearchApp : MainApp;
  mount(component, { target });
}
