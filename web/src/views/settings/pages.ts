// The settings dialog's pages: one component each, registered here with its group, tab name, title and
// whether it needs the desktop. The dialog lists the groups in this order and the pages in list order; the
// frame opens a page by its tab name ("general", "imports", "clipper", "cli", …). A feature adds its page
// by adding one entry.
import type { Component } from 'svelte';
import type { SettingsEditor } from './editor.svelte';

export interface PageProps extends Record<string, unknown> {
  editor: SettingsEditor;
}

export interface SettingsPage {
  tab: string;
  group: string;
  title: string;
  desktop_only: boolean;
  load: () => Promise<{ default: Component<PageProps> }>;
}

export const SETTINGS_GROUPS = ['settings.group.app', 'settings.group.searchAndChat', 'settings.group.connections', '其他'] as const;

export const SETTINGS_PAGES: SettingsPage[] = [
  { tab: 'general', group: 'settings.group.app', title: '通用', desktop_only: false, load: () => import('./pages/GeneralPage.svelte') },
  { tab: 'shortcut', group: 'settings.group.app', title: '快捷键', desktop_only: true, load: () => import('./pages/ShortcutPage.svelte') },
  { tab: 'models', group: 'settings.group.searchAndChat', title: '模型', desktop_only: false, load: () => import('./pages/ModelsPage.svelte') },
  { tab: 'retrieval', group: 'settings.group.searchAndChat', title: '检索', desktop_only: false, load: () => import('./pages/RetrievalPage.svelte') },
  { tab: 'files', group: 'settings.group.searchAndChat', title: '文件与转换', desktop_only: false, load: () => import('./pages/FilesPage.svelte') },
  { tab: 'notes', group: 'settings.group.searchAndChat', title: '笔记', desktop_only: false, load: () => import('./pages/NotesPage.svelte') },
  { tab: 'imports', group: 'settings.group.connections', title: '数据源', desktop_only: false, load: () => import('../imports/ImportsPage.svelte') },
  { tab: 'mcp', group: 'settings.group.connections', title: 'MCP 服务', desktop_only: false, load: () => import('./pages/McpPage.svelte') },
  { tab: 'api', group: 'settings.group.connections', title: '网页与 API 访问', desktop_only: false, load: () => import('./pages/ApiPage.svelte') },
  { tab: 'network', group: 'settings.group.connections', title: '网络', desktop_only: false, load: () => import('./pages/NetworkPage.svelte') },
  { tab: 'privacy', group: '其他', title: '数据与隐私', desktop_only: false, load: () => import('./pages/PrivacyPage.svelte') },
  { tab: 'clipper', group: 'settings.group.connections', title: '网页剪藏', desktop_only: true, load: () => import('../clipper/ClipperPage.svelte') },
  { tab: 'cli', group: 'settings.group.connections', title: 'CLI设置', desktop_only: false, load: () => import('../cli/CliPage.svelte') },
  { tab: 'about', group: '其他', title: '关于', desktop_only: false, load: () => import('../updates/AboutPage.svelte') },
];

// The pages this window offers, in the dialog's order: by group, then as registered.
export function pages_for(browser: boolean, pages: readonly SettingsPage[] = SETTINGS_PAGES): SettingsPage[] {
  const offered = pages.filter((page) => !(browser && page.desktop_only));
  const rank = (group: string) => {
    const i = (SETTINGS_GROUPS as readonly string[]).indexOf(group);
    return i < 0 ? SETTINGS_GROUPS.length : i;
  };
  return offered
    .map((page, index) => ({ page, index }))
    .sort((a, b) => rank(a.page.group) - rank(b.page.group) || a.index - b.index)
    .map(({ page }) => page);
}

// The page a tab name opens: that page when offered, else the first one.
export function page_for_tab(tab: string, offered: readonly SettingsPage[]): SettingsPage | undefined {
  return offered.find((page) => page.tab === tab) ?? offered[0];
}
