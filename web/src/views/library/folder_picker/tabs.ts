// The folder picker's tabs: its own folder browser, and the import tab that the data sources provide (absent
// while they provide no component for it).
import type { Component } from 'svelte';
import type { CloseProps } from '../../registry';

export type PickerTab = 'folders' | 'imports';

export interface PickerTabEntry {
  value: PickerTab;
  label: string;
  // The tab's content; null for a tab that is not offered.
  load: (() => Promise<{ default: Component<CloseProps> }>) | null;
}

export const PICKER_TABS: readonly PickerTabEntry[] = [
  { value: 'folders', label: '文件夹', load: null },
  { value: 'imports', label: '导入', load: () => import('../../imports/ImportTab.svelte') },
];

// The tabs shown: the folder browser always, the others once they have content.
export function shown_tabs(tabs: readonly PickerTabEntry[] = PICKER_TABS): PickerTabEntry[] {
  return tabs.filter((tab) => tab.value === 'folders' || tab.load !== null);
}
