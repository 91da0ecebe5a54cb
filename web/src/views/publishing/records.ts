// The published and subscribed site records of the desktop ("list_sites": published rows first), loaded by the
// main window's start load (through the site synchronisation's module). Each record keeps the JSON form the
// site commands give.
import { writable } from 'svelte/store';
import * as commands from '../../lib/commands';
import type { SiteRecord } from '../../lib/records';

export const siteRecords = writable<readonly SiteRecord[]>([]);

export async function load_site_records(list = commands.list_sites): Promise<void> {
  const records = await list();
  siteRecords.set(records);
}
