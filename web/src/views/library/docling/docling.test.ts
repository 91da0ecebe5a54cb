import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import type { DoclingStatus } from '../../../lib/records';
import { bytes_text, command_line_install, default_install, poll_interval, profile_installed, progress_percent } from './docling';
import { doclingStatus, refresh_docling_status, set_docling_status } from './status';

function status(over: Partial<DoclingStatus> = {}): DoclingStatus {
  return {
    installed: false,
    running: false,
    stage: '',
    message: '',
    downloaded: 0,
    total: null,
    percent: null,
    error: null,
    packages_done: 0,
    packages_total: 0,
    formats: [],
    builtin_formats: [],
    profiles: [
      { id: 'documents', installed: false, extensions: ['pdf'] },
      { id: 'media', installed: false, extensions: ['mp3'] },
    ],
    requested_profiles: [],
    ...over,
  };
}

describe('reading the state', () => {
  it.each([
    [null, 3000],
    [status(), 3000],
    [status({ running: true }), 700],
  ])('every %s ms', (value, ms) => expect(poll_interval(value)).toBe(ms));
});

describe('which request installs', () => {
  const documents_installed = status({
    installed: true,
    profiles: [
      { id: 'documents', installed: true, extensions: [] },
      { id: 'media', installed: false, extensions: [] },
    ],
  });
  it.each([
    ['documents wanted and missing', status(), ['documents', 'media'], { command: 'install_docling_from_resource', profiles: ['documents', 'media'] }],
    ['only media wanted', status(), ['media'], { command: 'install_docling_profiles', profiles: ['media'] }],
    ['documents already there', documents_installed, ['documents', 'media'], { command: 'install_docling_profiles', profiles: ['documents', 'media'] }],
    ['a service without profiles', status({ profiles: [] }), ['media'], { command: 'install_docling' }],
    ['no state read yet', null, ['media'], { command: 'install_docling' }],
  ] as const)('%s', (_case, value, wanted, request) => {
    expect(default_install(value, wanted)).toEqual(request);
  });

  it('through the command line never uses the bundled resource', () => {
    expect(command_line_install(status(), ['documents'])).toEqual({ command: 'install_docling_profiles', profiles: ['documents'] });
    expect(command_line_install(status({ profiles: [] }), ['documents'])).toEqual({ command: 'install_docling' });
  });

  it('counts a service without profiles as one installation', () => {
    expect(profile_installed(status({ profiles: [], installed: true }), 'media')).toBe(true);
    expect(profile_installed(status({ installed: true }), 'media')).toBe(false);
    expect(profile_installed(null, 'documents')).toBe(false);
  });
});

describe('progress', () => {
  it.each([
    [status({ percent: 42.5 }), 42.5],
    [status({ percent: 140 }), 100],
    [status({ downloaded: 50, total: 200 }), 25],
    [status({ packages_done: 3, packages_total: 4 }), 75],
    [status({ downloaded: 50 }), null],
    [null, null],
  ])('%#', (value, percent) => expect(progress_percent(value)).toBe(percent));

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [300 * 1024 * 1024, '300 MB'],
  ])('%d bytes', (bytes, text) => expect(bytes_text(bytes)).toBe(text));
});

describe('the shared status', () => {
  it('shares a running status request and ignores answers a newer status outdated', async () => {
    let calls = 0;
    const resolvers: Array<(value: DoclingStatus) => void> = [];
    const call = () => {
      calls += 1;
      return new Promise<DoclingStatus>((resolve) => resolvers.push(resolve));
    };
    const a = refresh_docling_status(false, call);
    const b = refresh_docling_status(false, call);
    expect(a).toBe(b);
    expect(calls).toBe(1);
    set_docling_status(status({ installed: true, profiles: [] }));
    resolvers[0]?.(status({ profiles: [] }));
    await a;
    expect(get(doclingStatus)).toEqual(status({ installed: true, profiles: [] }));
  });
});
