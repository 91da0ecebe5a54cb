// Synchronising the site records: a subscription reads its site's feed, fetches each document that changed
// (or whose pictures were not all stored last time), checks it against the site's hash and stores it through
// the desktop ("save_channel_document", one after another), which never overwrites a copy the user edited;
// a published site publishes again what changed in its folder. The main window starts this at its start load
// and repeats it every 15 minutes; a run never overlaps another.
import { get } from 'svelte/store';
import * as commands from '../../lib/commands';
import type { SiteRecordInput } from '../../lib/records';
import { failure_text } from '../../lib/i18n';
import { base_name } from '../../lib/paths';
import { load_site_records, siteRecords } from './records';
import { SITE_ORIGIN } from '../../lib/site';
import { publish_site, type PublishDeps } from './publish';
import { sha256_hex, SiteService } from './site_service';
import { random_uuid } from '../../lib/transport';
import {
  new_subscribed_record,
  progress_value,
  subscribed_progress,
  subscription_folder_name,
  subscription_for,
  with_progress,
  type PublishedSite,
  type SubscribedDocument,
  type SubscribedSite,
} from './sites';

export { load_site_records };

export const TEXT_HASH_MISMATCH = '文档内容与网站的校验值不符';
export const SYNC_INTERVAL_MS = 15 * 60 * 1000;

export interface SyncDeps {
  service: SiteService;
  save_channel_document: typeof commands.save_channel_document;
}

export interface SubscriptionRun {
  record: SiteRecordInput;
  // Documents written (new or changed) and documents that could not be stored.
  written: number;
  failed: number;
  error: string;
  title: string;
}

export async function sync_subscription(record: SubscribedSite, deps: SyncDeps, signal?: AbortSignal): Promise<SubscriptionRun> {
  const before = subscribed_progress(record);
  const documents: Record<string, SubscribedDocument> = { ...before.documents };
  const credential = record.credential ?? null;
  let written = 0;
  let failed = 0;
  let first_error = '';
  let title = '';
  try {
    const feed = await deps.service.feed(record.code, credential, signal);
    title = feed.title;
    for (const item of feed.documents) {
      if (signal?.aborted) break;
      const previous = documents[item.name];
      if (previous && previous.siteSha256 === item.sha256 && previous.missingImages === 0) continue;
      try {
        const body = await deps.service.document(record.code, item.name, credential, signal);
        if ((await sha256_hex(body)) !== item.sha256) throw new Error(TEXT_HASH_MISMATCH);
        const saved = await deps.save_channel_document({
          channel: record.code,
          folder: base_name(record.localPath),
          localPath: record.localPath,
          name: item.name,
          body,
          previous: previous?.localSha256 || item.sha256,
          origin: deps.service.origin,
          credential,
        });
        documents[item.name] = {
          siteSha256: item.sha256,
          localSha256: saved.localSha256,
          storedAs: saved.name,
          missingImages: saved.missingImages,
        };
        written += 1;
      } catch (error) {
        if (signal?.aborted) break;
        failed += 1;
        first_error ||= failure_text(error);
      }
    }
  } catch (error) {
    first_error = failure_text(error);
  }
  const complete = !signal?.aborted;
  const error = first_error;
  const progress = { syncedAt: complete && !error ? Date.now() : before.syncedAt, error, documents };
  return { record: with_progress(record, progress_value(progress)), written, failed, error, title };
}

function service(): SiteService {
  return new SiteService(SITE_ORIGIN);
}

export function publish_deps(site: SiteService = service()): PublishDeps {
  return {
    list_files: commands.list_files,
    read_document: commands.read_document,
    prepare_publish_images: commands.prepare_publish_images,
    service: site,
  };
}

export function sync_deps(site: SiteService = service()): SyncDeps {
  return { service: site, save_channel_document: commands.save_channel_document };
}

// Work on one site runs one at a time (the periodic run, a "立即同步", the publish dialog), so that two runs
// never send or store the same documents at once and neither overwrites the other's progress.
const site_work = new Map<string, Promise<unknown>>();

export function with_site<T>(id: string, work: () => Promise<T>): Promise<T> {
  const before = site_work.get(id) ?? Promise.resolve();
  const mine = before.catch(() => undefined).then(work);
  const settled = mine.catch(() => undefined);
  site_work.set(id, settled);
  void settled.then(() => {
    if (site_work.get(id) === settled) site_work.delete(id);
  });
  return mine;
}

// The record of a site as it stands now (another run may have saved it meanwhile).
function current<T extends PublishedSite | SubscribedSite>(record: T): T | null {
  return (get(siteRecords).find((r) => r.id === record.id && r.kind === record.kind) as T | undefined) ?? null;
}

// One site synchronised and its record saved back; the list is read again.
export function sync_site(record: PublishedSite | SubscribedSite, signal?: AbortSignal): Promise<SubscriptionRun | null> {
  return with_site(record.id, async () => {
    const latest = current(record);
    return latest ? sync_site_now(latest, signal) : null;
  });
}

async function sync_site_now(record: PublishedSite | SubscribedSite, signal?: AbortSignal): Promise<SubscriptionRun | null> {
  if (record.kind === 'subscribed') {
    const run = await sync_subscription(record, sync_deps(), signal);
    await commands.save_site({ record: run.record });
    await load_site_records();
    return run;
  }
  // A published site whose key cannot be read here waits until the user enters it again.
  if (record.keyNeedsReentry || !record.owner) return null;
  const run = await publish_site(record, record.owner, publish_deps(), undefined, signal);
  await commands.save_site({ record: with_progress(record, progress_value(run.progress)) });
  await load_site_records();
  return null;
}

let running: Promise<void> | null = null;

// Every site once, one after another; a run asked for while one goes on joins it.
export function sync_all(): Promise<void> {
  running ??= (async () => {
    try {
      for (const record of get(siteRecords)) {
        try {
          await sync_site(record as PublishedSite | SubscribedSite);
        } catch (error) {
          // Kept for the lists; there is no caller to show it to.
          console.warn('site sync', record.code, failure_text(error));
        }
      }
    } finally {
      running = null;
    }
  })();
  return running;
}

let timer: ReturnType<typeof setInterval> | null = null;

// Starts the periodic synchronisation (at once, then every 15 minutes); the answer stops it.
export function start_site_sync(interval = SYNC_INTERVAL_MS): () => void {
  if (timer === null) {
    void sync_all();
    timer = setInterval(() => void sync_all(), interval);
  }
  return () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
}

export const TEXT_ALREADY_SUBSCRIBED = '已经订阅了这个网站';

// Subscribing: the site's feed is read (which checks the code and the credential), the subscription's folder
// is claimed under the site's title, the record is saved and its documents are fetched at once.
// A subscription whose credential cannot be read here takes the one entered again (checked by the feed first).
export async function subscribe(code: string, credential: string | null, site: SiteService = service()): Promise<SubscriptionRun> {
  const existing = subscription_for(get(siteRecords), code);
  if (existing && !existing.keyNeedsReentry) throw new Error(TEXT_ALREADY_SUBSCRIBED);
  const feed = await site.feed(code, credential);
  let record: SiteRecordInput;
  if (existing) {
    const renewed: SubscribedSite = { ...existing, credential };
    delete renewed.keyNeedsReentry;
    record = renewed;
  } else {
    const local_path = await commands.channel_folder({ channel: code, folder: subscription_folder_name(feed.title) });
    record = new_subscribed_record(random_uuid(), code, site.feed_url(code), local_path, feed.title, credential);
  }
  await commands.save_site({ record });
  await load_site_records();
  const saved = subscription_for(get(siteRecords), code);
  if (!saved) throw new Error('网站记录未保存');
  return (await sync_site(saved)) as SubscriptionRun;
}
