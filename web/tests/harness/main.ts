// The development page of the shared interface pieces, for the page tests and benchmarks only (never part
// of the built interface): ?piece=… chooses what it mounts, ?theme=dark the theme.
import { mount } from 'svelte';
import '../../src/app.css';
import Harness from './Harness.svelte';
import { install_tab_key_names } from '../../src/lib/ui/tab_key';

install_tab_key_names();
const query = new URLSearchParams(location.search);
document.documentElement.dataset['theme'] = query.get('theme') === 'dark' ? 'dark' : 'light';
mount(Harness, { target: document.getElementById('app')!, props: { piece: query.get('piece') ?? 'primitives' } });
