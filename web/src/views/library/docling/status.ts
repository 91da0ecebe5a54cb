// The document component's status, shared by what shows it: one status request at a time.
import { writable } from 'svelte/store';
import * as commands from '../../../lib/commands';
import type { DoclingStatus } from '../../../lib/records';

export const doclingStatus = writable<DoclingStatus | null>(null);

let status_generation = 0;
let status_request: Promise<DoclingStatus> | null = null;

// One status request is shared by all callers while it runs; a forced refresh starts a new one and the
// answers of older ones are ignored.
export function refresh_docling_status(force = false, status = commands.get_docling_status): Promise<DoclingStatus> {
  if (status_request && !force) return status_request;
  status_generation += 1;
  const mine = status_generation;
  const request = status().then(
    (status) => {
      if (mine === status_generation) doclingStatus.set(status);
      return status;
    },
    (error: unknown) => {
      throw error;
    },
  );
  status_request = request;
  void request.finally(() => {
    if (status_request === request) status_request = null;
  }).catch(() => undefined);
  return request;
}

// A status handed over directly (after an installation step) replaces the value and outdates requests in
// flight.
export function set_docling_status(status: DoclingStatus): void {
  status_generation += 1;
  status_request = null;
  doclingStatus.set(status);
}
