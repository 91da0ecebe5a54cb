import { describe, expect, it } from 'vitest';
import { dismiss_pop_ups, on_dismiss } from './dismiss';

describe('dismissing pop-ups', () => {
  it('closes what is open, once each, and nothing taken back; a closer may take itself back while called', () => {
    const closed: string[] = [];
    const menu = on_dismiss(() => closed.push('menu'));
    let history: () => void = () => {};
    history = on_dismiss(() => {
      closed.push('history');
      history();
    });
    const gone = on_dismiss(() => closed.push('gone'));
    gone();
    dismiss_pop_ups();
    expect(closed).toEqual(['menu', 'history']);
    dismiss_pop_ups();
    expect(closed).toEqual(['menu', 'history', 'menu']);
    menu();
  });
});
