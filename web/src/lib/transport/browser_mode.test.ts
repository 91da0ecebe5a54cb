// @vitest-environment jsdom
import { beforeAll, describe, expect, it, vi } from 'vitest';

type Transport = typeof import('./index');
let transport: Transport;

beforeAll(async () => {
  // The browser-mode marker is read once when the module loads.
  document.documentElement.setAttribute('data-nuv-web', '');
  transport = await import('./index');
});

describe('browser-mode local commands', () => {
  it('opens http, https and mailto links in a new tab and refuses other addresses', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await transport.command_call('open_external_link', { url: 'https://example.com/a' });
    expect(open).toHaveBeenCalledWith('https://example.com/a', '_blank', 'noopener,noreferrer');
    for (const url of ['javascript:alert(1)', 'file:///etc/passwd', 'not a url']) {
      await expect(transport.command_call('open_external_link', { url })).rejects.toThrow('不支持此链接地址');
    }
    await transport.command_call('open_about_link', { target: 'docling' });
    await expect(transport.command_call('open_about_link', { target: 'nope' })).rejects.toThrow('未知的关于页面链接');
    expect(open).toHaveBeenCalledTimes(2);
    open.mockRestore();
  });

  it('hands mail links on with only their addresses, subject and body', () => {
    const cases: [string, string][] = [
      ['mailto:someone@example.org', 'mailto:someone@example.org'],
      ['mailto:a@b.c?attach=/etc/passwd', 'mailto:a@b.c'],
      ['MAILTO:a@b.c?Attach=%2Fetc%2Fpasswd&subject=Hi', 'mailto:a@b.c?subject=Hi'],
      ['mailto:a@b.c?%61ttach=/etc/passwd&%73ubject=x', 'mailto:a@b.c?%73ubject=x'],
      ['mailto:?to=a@b.c&cc=d@e.f&bcc=g@h.i&body=x%26attach%3Dy&attachment=z', 'mailto:?to=a@b.c&cc=d@e.f&body=x%26attach%3Dy'],
      ['mailto:a@b.c?subject=x&&body&body=y#attach=z', 'mailto:a@b.c?subject=x&body=y'],
      ['mailto:a@b.c?subject=two words é', 'mailto:a@b.c?subject=two%20words%20%C3%A9'],
    ];
    for (const [url, handed] of cases) expect(transport.mail_link(new URL(url)), url).toBe(handed);
  });

  it('copies through a hidden text area without the clipboard API and reports a refusal', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    const button = document.createElement('button');
    document.body.appendChild(button);
    button.focus();
    const exec = vi.fn(() => false);
    Object.defineProperty(document, 'execCommand', { value: exec, configurable: true });
    await expect(transport.copy_to_clipboard('abc')).rejects.toThrow('浏览器不允许复制');
    expect(document.querySelector('textarea')).toBeNull();
    expect(document.activeElement).toBe(button);
    exec.mockReturnValue(true);
    await transport.copy_to_clipboard('abc');
    expect(exec).toHaveBeenLastCalledWith('copy');
  });
});
