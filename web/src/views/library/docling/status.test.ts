import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import type { DoclingStatus } from '../../../lib/records';
import { doclingStatus, refresh_docling_status, set_docling_status } from './status';

describe('document component status', () => {
  it('shares a running status request and ignores answers a newer status outdated', async () => {
    let calls = 0;
    const resolvers: Array<(value: DoclingStatus) => void> = [];
    const call = () => {
      calls += 1;
      return new Promise<DoclingStatus>((resolve) => resolvers.push(resolve));
    };
    const status = (installed: boolean): DoclingStatus => ({
      installed,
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
      profiles: [],
      requested_profiles: [],
    });
    const a = refresh_docling_status(false, call);
    const b = refresh_docling_status(false, call);
    expect(a).toBe(b);
    expect(calls).toBe(1);
    set_docling_status(status(true));
    resolvers[0]?.(status(false));
    await a;
    expect(get(doclingStatus)).toEqual(status(true));
  });
});
