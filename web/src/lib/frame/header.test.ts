import { describe, expect, it } from 'vitest';
import { clear_header_back, header_back, narrow_title, set_header_back, type HeaderBack } from './header.svelte';

describe('the header back button', () => {
  const back: HeaderBack = { view: 'ask', label: '返回会话列表', run: () => undefined, disabled: false };

  it('shows only in the view that set it, and that view withdraws only its own', () => {
    set_header_back(back);
    expect(header_back('ask')).toBe(back);
    expect(header_back('search')).toBeNull();
    expect(header_back('files')).toBeNull();
    clear_header_back('search');
    expect(header_back('ask')).toBe(back);
    clear_header_back('ask');
    expect(header_back('ask')).toBeNull();
  });

  it('names the view in the narrow layout only while it shows a conversation or results', () => {
    expect(narrow_title('ask', back)).toBe('问答');
    expect(narrow_title('ask', null)).toBeNull();
    expect(narrow_title('search', { ...back, view: 'search', label: '返回搜索' })).toBe('搜索');
    expect(narrow_title('search', back)).toBeNull();
    expect(narrow_title('files', back)).toBeNull();
  });
});
