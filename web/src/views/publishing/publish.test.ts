import { describe, expect, it } from 'vitest';
import type { FileInfo, PublishImages, SiteRecord } from '../../lib/records';
import { image_destinations, markdown_files, publish_site, refusal_reason, single_picture, type PublishDeps } from './publish';
import { read_feed, sha256_hex, SiteError, SiteService, TEXT_UNREACHABLE } from './site_service';
import {
  code_from_input,
  published_progress,
  published_site_for,
  published_sites,
  site_title,
  subscribed_progress,
  subscribed_sites,
  subscription_folder_name,
  type PublishedSite,
  type SubscribedSite,
} from './sites';
import { sync_subscription, TEXT_HASH_MISMATCH, with_site, type SyncDeps } from './sync';

const published = (id: string, path: string, title: unknown, extra: Partial<PublishedSite> = {}): PublishedSite => ({
  id,
  code: `CODE${id.padStart(8, '0')}`,
  kind: 'published',
  path,
  owner: 'key',
  settings: title === undefined ? {} : { title: title as string },
  progress: {},
  ...extra,
});
const subscribed = (id: string, title: string, extra: Partial<SubscribedSite> = {}): SubscribedSite => ({
  id,
  code: 'ABCDEFGH1234',
  kind: 'subscribed',
  localPath: '/home/u/Documents/nuv-davo/subscriptions/Notes',
  rssUrl: 'https://site.example/api/v1/sites/ABCDEFGH1234/feed',
  credential: null,
  settings: { title },
  progress: {},
  ...extra,
});

describe('site lists', () => {
  it('splits the records by kind and orders each by title, then code', () => {
    const records: SiteRecord[] = [
      subscribed('s1', 'Zeta'),
      published('2', '/docs/b', 'beta'),
      published('1', '/docs/a', 'Alpha'),
      published('3', '/docs/c', 'Alpha'),
      subscribed('s2', 'alpha', { code: 'ZZZZZZZZZZZZ' }),
    ];
    expect(published_sites(records, 'en').map((r) => r.id)).toEqual(['1', '3', '2']);
    expect(subscribed_sites(records, 'en').map((r) => r.id)).toEqual(['s2', 's1']);
  });

  it('names a site by its title, else its folder or code; settings of any form are read safely', () => {
    expect(site_title(published('1', '/docs/Reports', '  '))).toBe('Reports');
    expect(site_title(published('1', '/docs/Reports', undefined, { settings: 5 }))).toBe('Reports');
    expect(site_title(published('1', 'C:\\Users\\u\\Blog', undefined, { settings: 'abc' }))).toBe('Blog');
    expect(site_title(subscribed('s', ''))).toBe('ABCDEFGH1234');
    expect(published_progress(published('1', '/d', 't', { progress: [1, 2] }))).toEqual({ syncedAt: 0, error: '', documents: {} });
    expect(
      subscribed_progress(subscribed('s', 't', { progress: { documents: { 'a.md': { siteSha256: 'x', localSha256: 'y' }, 'b.md': { siteSha256: 1 } } } }))
        .documents,
    ).toEqual({ 'a.md': { siteSha256: 'x', localSha256: 'y', storedAs: '', missingImages: 0 } });
  });

  it('finds the site of a folder, with or without a trailing separator', () => {
    const records = [published('1', '/docs/a', 'A'), published('2', '/docs/ab', 'AB')];
    expect(published_site_for(records, '/docs/a/')?.id).toBe('1');
    expect(published_site_for(records, '/docs/ab')?.id).toBe('2');
    expect(published_site_for(records, '/docs')).toBeNull();
  });

  it.each([
    ['a plain title', 'Weekly notes', 'Weekly notes'],
    ['separators become "-"', 'a/b\\c:d', 'a-b-c-d'],
    ['leading dots go', '...hidden', 'hidden'],
    ['spaces around go', '   周报  ', '周报'],
    ['control characters go', 'a\tb\u0085c', 'abc'],
    ['nothing left', ' ... ', '文章'],
    ['empty', '', '文章'],
    ['50 characters at most, counted as characters', '字'.repeat(60), '字'.repeat(50)],
    ['a cut that leaves spaces at the end', `${'a'.repeat(49)} b`, 'a'.repeat(49)],
  ])('proposes a subscription folder name: %s', (_name, title, folder) => {
    expect(subscription_folder_name(title)).toBe(folder);
  });

  it.each([
    ['the code', 'ABCDEFGH1234', 'ABCDEFGH1234'],
    ['in lower case', ' abcdefgh1234 ', 'ABCDEFGH1234'],
    ['the site page', 'https://site.example/s/ABCDEFGH1234', 'ABCDEFGH1234'],
    ['the feed', 'https://site.example/api/v1/sites/ABCDEFGH1234/feed', 'ABCDEFGH1234'],
    ['too short', 'ABCDEFGH123', null],
    ['with a dash', 'ABCDEF-H1234', null],
    ['an address without a code', 'https://site.example/about', null],
    ['nothing', '   ', null],
  ])('reads a site code from %s', (_name, input, code) => {
    expect(code_from_input(input)).toBe(code);
  });
});

describe('the site feed', () => {
  const hash = 'a'.repeat(64);
  it('keeps the documents with a name and a hash, once each', () => {
    const feed = read_feed(
      {
        code: 'ABCDEFGH1234',
        title: 'T',
        documents: [
          { name: 'a.md', sha256: hash },
          { name: 'a.md', sha256: 'b'.repeat(64) },
          { name: 'b.md', sha256: 'XYZ' },
          { name: 3, sha256: hash },
          null,
        ],
      },
      'ABCDEFGH1234',
    );
    expect(feed).toEqual({ code: 'ABCDEFGH1234', title: 'T', documents: [{ name: 'a.md', sha256: hash }] });
  });
  it('refuses the feed of another site', () => {
    expect(() => read_feed({ code: 'OTHER0000000', documents: [] }, 'ABCDEFGH1234')).toThrow(SiteError);
  });
  it('says the service is unreachable when the request fails, and names a refusal by its status', async () => {
    const down = new SiteService('https://site.example', () => Promise.reject(new TypeError('Failed to fetch')));
    await expect(down.feed('ABCDEFGH1234')).rejects.toMatchObject({ message: TEXT_UNREACHABLE });
    const refusing = new SiteService('https://site.example', () => Promise.resolve(new Response('', { status: 500 })));
    await expect(refusing.feed('ABCDEFGH1234')).rejects.toMatchObject({ message: '网站服务拒绝了请求（{value0}）', values: { value0: 500 } });
    const secret = new SiteService('https://site.example', () => Promise.resolve(new Response('', { status: 401 })));
    await expect(secret.feed('ABCDEFGH1234', 'wrong')).rejects.toMatchObject({ message: '访问凭证无效' });
  });
});

describe('pictures of a document', () => {
  it('lists each destination once, reference pictures resolved', () => {
    const body = '![a](img/x.png) ![b](<my pic.png> "t") ![c][ref] ![a again](img/x.png)\n\n[ref]: y.webp\n';
    expect(image_destinations(body)).toEqual(['img/x.png', 'my pic.png', 'y.webp']);
  });
  it('writes one picture so that its destination reads back unchanged', () => {
    expect(single_picture('a b/<c>.png')).toBe('![](<a b/\\<c\\>.png>)');
    expect(image_destinations(single_picture('a b/c.png'))).toEqual(['a b/c.png']);
  });
  it('takes the picture out of the reason it is shown beside', () => {
    expect(refusal_reason('无法读取图片 .a/x.png: 不能发布隐藏图片', '.a/x.png')).toBe('不能发布隐藏图片');
    expect(refusal_reason('无法下载正文图片，请检查图片链接和格式', 'https://x/y.png')).toBe('无法下载正文图片，请检查图片链接和格式');
  });
  it('publishes the Markdown files of the folder only, never hidden ones', () => {
    const files: FileInfo[] = [
      { id: 1, path: '/docs/a/b.md', name: 'b.md' },
      { id: 2, path: '/docs/a/.private/c.md', name: 'c.md' },
      { id: 3, path: '/docs/a/x.png', name: 'x.png' },
      { id: 4, path: '/docs/ab/d.md', name: 'd.md' },
      { id: 5, path: '/docs/a/sub/A.MD', name: 'A.MD' },
      { id: 6, path: '/docs/a/gone.md', name: 'gone.md', index_status: 'removed' },
    ];
    expect(markdown_files(files, '/docs/a').map((f) => f.path)).toEqual(['/docs/a/b.md', '/docs/a/sub/A.MD']);
  });
});

// A site service that keeps what it is given.
function recording_service() {
  const calls: string[] = [];
  const site = new SiteService('https://site.example', (url, init) => {
    calls.push(`${init?.method ?? 'GET'} ${url.replace('https://site.example/api/v1/sites/', '')}`);
    return Promise.resolve(new Response('{}'));
  });
  return { site, calls };
}

describe('publishing a folder', () => {
  const files: FileInfo[] = [
    { id: 1, path: '/docs/site/good.md', name: 'good.md' },
    { id: 2, path: '/docs/site/bad.md', name: 'bad.md' },
    { id: 3, path: '/docs/site/plain.md', name: 'plain.md' },
  ];
  const bodies: Record<string, string> = {
    '/docs/site/good.md': '# Good\n\n![p](pic.png)\n',
    '/docs/site/bad.md': '![ok](pic.png) ![h](.hidden/x.png) ![far](../../x.png)\n',
    '/docs/site/plain.md': 'no pictures',
  };
  function deps(site: SiteService): PublishDeps {
    return {
      list_files: () => Promise.resolve(files),
      read_document: ({ path }) => Promise.resolve({ id: 1, path, name: path, body: bodies[path] ?? '', hash: '' }),
      prepare_publish_images: ({ body }): Promise<PublishImages> => {
        if (body.includes('.hidden/x.png')) return Promise.reject(new Error('无法读取图片 .hidden/x.png: 不能发布隐藏图片'));
        if (body.includes('../../x.png')) return Promise.reject(new Error('无法读取图片 ../../x.png: 图片超出发布目录'));
        return Promise.resolve({ body: body.replace('(pic.png)', '(https://site.example/C/media/n1)'), images: { n1: btoa('PNG') }, remote: {} });
      },
      service: site,
    };
  }

  it('names every refused picture of a document with its reason, and publishes the others', async () => {
    const { site, calls } = recording_service();
    const record = published('1', '/docs/site', 'S', { code: 'ABCDEFGH1234' });
    const run = await publish_site(record, 'key', deps(site));
    const bad = run.outcomes.find((o) => o.name === 'bad.md');
    expect(bad?.state).toBe('refused');
    expect(bad?.refusals).toEqual([
      { picture: '.hidden/x.png', reason: '不能发布隐藏图片' },
      { picture: '../../x.png', reason: '图片超出发布目录' },
    ]);
    expect(calls).toEqual([
      'PUT ABCDEFGH1234/media/n1',
      'PUT ABCDEFGH1234/documents/good.md',
      'PUT ABCDEFGH1234/documents/plain.md',
    ]);
    expect(Object.keys(run.progress.documents).sort()).toEqual(['good.md', 'plain.md']);
    expect(run.progress.error).toBe('有 1 篇文档未能发布');
  });

  it('leaves unchanged documents alone and takes removed ones off the site', async () => {
    const { site, calls } = recording_service();
    const documents = {
      'plain.md': { sha256: await sha256_hex('no pictures'), remote: {} },
      'old.md': { sha256: 'x', remote: {} },
    };
    const record = published('1', '/docs/site', 'S', { code: 'ABCDEFGH1234', progress: { syncedAt: 1, error: '', documents } });
    const run = await publish_site(record, 'key', { ...deps(site), list_files: () => Promise.resolve([files[2] as FileInfo]) });
    expect(run.outcomes.map((o) => [o.name, o.state])).toEqual([
      ['plain.md', 'unchanged'],
      ['old.md', 'removed'],
    ]);
    expect(calls).toEqual(['DELETE ABCDEFGH1234/documents/old.md']);
  });

  it('stops when the site cannot be reached and keeps what was published before', async () => {
    const site = new SiteService('https://site.example', () => Promise.reject(new TypeError('offline')));
    const record = published('1', '/docs/site', 'S', {
      code: 'ABCDEFGH1234',
      progress: { syncedAt: 7, error: '', documents: { 'old.md': { sha256: 'x', remote: {} } } },
    });
    const run = await publish_site(record, 'key', deps(site));
    expect(run.stopped).toBe(TEXT_UNREACHABLE);
    // The refused document needed no request; the first upload found the site gone and nothing followed.
    expect(run.outcomes.map((o) => [o.name, o.state])).toEqual([
      ['bad.md', 'refused'],
      ['good.md', 'failed'],
    ]);
    expect(run.progress.syncedAt).toBe(7);
    expect(run.progress.documents['old.md']).toEqual({ sha256: 'x', remote: {} });
  });
});

describe('synchronising a subscription', () => {
  async function feed_site(documents: Record<string, string>, served: Record<string, string> = documents) {
    const listed = await Promise.all(Object.entries(documents).map(async ([name, body]) => ({ name, sha256: await sha256_hex(body) })));
    const fetched: string[] = [];
    const site = new SiteService('https://site.example', (url) => {
      if (url.endsWith('/feed')) return Promise.resolve(Response.json({ code: 'ABCDEFGH1234', title: 'Notes', documents: listed }));
      const name = decodeURIComponent(url.split('/').pop() ?? '');
      fetched.push(name);
      return Promise.resolve(new Response(served[name] ?? ''));
    });
    return { site, fetched };
  }

  it('stores the changed documents one by one and sends back what it wrote last time', async () => {
    const { site, fetched } = await feed_site({ 'a.md': 'A2', 'b.md': 'B', 'c.md': 'C' });
    const saved: Parameters<SyncDeps['save_channel_document']>[0][] = [];
    const deps: SyncDeps = {
      service: site,
      save_channel_document: (args) => {
        saved.push(args);
        return Promise.resolve({ name: args.name, localSha256: `local-${args.name}`, missingImages: args.name === 'c.md' ? 1 : 0 });
      },
    };
    const record = subscribed('s', 'Notes', {
      credential: 'secret',
      progress: {
        documents: {
          'a.md': { siteSha256: 'old', localSha256: 'mine-a', storedAs: 'a.md', missingImages: 0 },
          'b.md': { siteSha256: await sha256_hex('B'), localSha256: 'mine-b', storedAs: 'b.md', missingImages: 0 },
        },
      },
    });
    const run = await sync_subscription(record, deps);
    expect(fetched).toEqual(['a.md', 'c.md']);
    expect(saved.map((s) => [s.name, s.previous, s.folder, s.origin, s.credential])).toEqual([
      ['a.md', 'mine-a', 'Notes', 'https://site.example', 'secret'],
      ['c.md', await sha256_hex('C'), 'Notes', 'https://site.example', 'secret'],
    ]);
    expect(run.written).toBe(2);
    const after = subscribed_progress(run.record as SubscribedSite);
    expect(after.documents['c.md']?.missingImages).toBe(1);
    expect(after.error).toBe('');
    // A document whose pictures were not all stored is fetched again next time.
    const again = await sync_subscription(run.record as SubscribedSite, deps);
    expect(again.written).toBe(1);
  });

  it('refuses a document that does not match the site’s hash and stores nothing for it', async () => {
    const { site } = await feed_site({ 'a.md': 'A' }, { 'a.md': 'tampered' });
    let saves = 0;
    const run = await sync_subscription(subscribed('s', 'Notes'), {
      service: site,
      save_channel_document: () => {
        saves += 1;
        return Promise.resolve({ name: 'a.md', localSha256: 'x', missingImages: 0 });
      },
    });
    expect(saves).toBe(0);
    expect(run.failed).toBe(1);
    expect(run.error).toBe(TEXT_HASH_MISMATCH);
    expect(subscribed_progress(run.record as SubscribedSite).syncedAt).toBe(0);
  });

  it('keeps its record when the site cannot be reached', async () => {
    const site = new SiteService('https://site.example', () => Promise.reject(new TypeError('offline')));
    const record = subscribed('s', 'Notes', { progress: { syncedAt: 5, error: '', documents: {} } });
    const run = await sync_subscription(record, { service: site, save_channel_document: () => Promise.reject(new Error('never')) });
    expect(run.error).toBe(TEXT_UNREACHABLE);
    expect(subscribed_progress(run.record as SubscribedSite).syncedAt).toBe(5);
  });
});

describe('work on a site', () => {
  it('runs one at a time per site, side by side for different sites, and goes on after a failure', async () => {
    const log: string[] = [];
    let release_first: () => void = () => undefined;
    const first = with_site('a', () => new Promise<void>((resolve) => {
      log.push('a1 start');
      release_first = () => {
        log.push('a1 end');
        resolve();
      };
    }));
    const failing = with_site('a', async () => {
      log.push('a2');
      throw new Error('broken');
    });
    const third = with_site('a', async () => {
      log.push('a3');
      return 3;
    });
    const other = with_site('b', async () => {
      log.push('b1');
    });
    await other;
    await Promise.resolve();
    expect(log).toEqual(['a1 start', 'b1']);
    release_first();
    await first;
    await expect(failing).rejects.toThrow('broken');
    expect(await third).toBe(3);
    expect(log).toEqual(['a1 start', 'b1', 'a1 end', 'a2', 'a3']);
  });
});
