// The key name of Shift+Tab as WebKitGTK reports it.
import { describe, expect, it } from 'vitest';
import { install_tab_key_names, name_tab_key } from './tab_key';

describe('naming the Tab key', () => {
  it.each([
    ['Unidentified', 'Tab', 9, 'Tab'],
    ['Unidentified', '', 9, 'Tab'],
    ['Unidentified', 'Tab', 0, 'Tab'],
    ['Tab', 'Tab', 9, 'Tab'],
    ['Unidentified', 'KeyQ', 81, 'Unidentified'],
    ['Unidentified', '', 0, 'Unidentified'],
    ['a', 'KeyA', 65, 'a'],
  ])('key %s, code "%s", key code %i reads as %s', (key, code, keyCode, expected) => {
    const event = { key, code, keyCode };
    name_tab_key(event);
    expect(event.key).toBe(expected);
  });

  it('is named before the listeners of the page see the event', () => {
    const listeners: [string, (event: Event) => void, boolean][] = [];
    install_tab_key_names({ addEventListener: (type: string, listener: (event: Event) => void, capture: boolean) => listeners.push([type, listener, capture]) } as never);
    expect(listeners.map(([type, , capture]) => [type, capture])).toEqual([['keydown', true], ['keyup', true]]);
    const event = { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true };
    listeners[0]?.[1](event as never);
    expect(event).toMatchObject({ key: 'Tab', shiftKey: true });
  });
});
