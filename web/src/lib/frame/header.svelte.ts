// What a view puts in the workspace header while it is away from its own start (a conversation in `ask`,
// results in `search`): the back button's text and action. The view sets it and withdraws it when it
// returns to its start or unmounts; the header shows it, and the narrow layout's view title, only while
// that view is the one shown.
import type { View } from './start';

export interface HeaderBack {
  view: View;
  // The button's text, a dictionary key ("返回会话列表", "返回搜索").
  label: string;
  run: () => void;
  disabled: boolean;
}

const state = $state<{ back: HeaderBack | null }>({ back: null });

export function set_header_back(back: HeaderBack): void {
  state.back = back;
}

// Withdraws the back button of `view` (a later view's own is kept).
export function clear_header_back(view: View): void {
  if (state.back?.view === view) state.back = null;
}

// The back button to show while `view` is shown.
export function header_back(view: View): HeaderBack | null {
  return back_for(view, state.back);
}

export function back_for(view: View, back: HeaderBack | null): HeaderBack | null {
  return back !== null && back.view === view ? back : null;
}

// The narrow layout's view title: the view's name while it shows a conversation or results, else none.
export function narrow_title(view: View, back: HeaderBack | null): string | null {
  if (back_for(view, back) === null) return null;
  return view === 'ask' ? '问答' : view === 'search' ? '搜索' : null;
}

// Every view's heading for screen readers and the page's outline: the view's name (a dictionary key). The
// narrow layout shows it where `narrow_title` gives one; elsewhere it is there for assistive technology only.
const VIEW_HEADINGS: Record<View, string> = { ask: '问答', search: '搜索', files: '文件', document: '文件', editor: '文件', discover: '发现' };
export function view_heading(view: View): string {
  return VIEW_HEADINGS[view];
}
