// @vitest-environment jsdom
// A pressed element's native tooltip is held back until the pointer leaves it.
import { describe, expect, it } from 'vitest';
import { hold_title } from './pressed_titles';

function button(): { button: HTMLButtonElement; icon: SVGElement } {
  document.body.innerHTML = '<button title="更多操作"><svg><path></path></svg></button>';
  return { button: document.querySelector('button')!, icon: document.querySelector('svg')! };
}

describe('a pressed element’s title', () => {
  it('is held from the press, through a second press, until the pointer leaves', () => {
    const { button: b, icon } = button();
    hold_title(icon);
    expect(b.hasAttribute('title')).toBe(false);
    hold_title(b);
    b.dispatchEvent(new Event('pointerleave'));
    expect(b.getAttribute('title')).toBe('更多操作');
    // Pressed again after it came back: held again.
    hold_title(b);
    expect(b.hasAttribute('title')).toBe(false);
  });

  it('gives way to a title the page set meanwhile', () => {
    const { button: b } = button();
    hold_title(b);
    b.setAttribute('title', '收起');
    b.dispatchEvent(new Event('pointerleave'));
    expect(b.getAttribute('title')).toBe('收起');
  });

  it('leaves elements without a title alone', () => {
    document.body.innerHTML = '<p><span>text</span></p>';
    hold_title(document.querySelector('span'));
    hold_title(null);
    expect(document.body.innerHTML).toBe('<p><span>text</span></p>');
  });
});
