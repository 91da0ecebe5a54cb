// A publishing site service for the page tests, answering in the browser itself: every request of the page
// (and of its frames) to the site's origin is routed here (Playwright's routing), so the interface talks to
// the origin it was built for and its content policy stays as it ships. It keeps what is published, serves
// the feed and documents of its sites, the public page the discover view frames, and can be taken offline.
import { createHash } from 'node:crypto';

export const SITE = 'https://nuv-davo.example';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

export class SiteService {
  constructor() {
    this.sites = new Map();
    this.requests = [];
    this.offline = false;
    this.serial = 0;
  }

  // A site of someone else's, to subscribe to: its code, title, documents by name and read credential.
  add_site(code, title, documents, credential = null) {
    this.sites.set(code, { code, title, owner: `owner-${code}`, credential, documents: new Map(Object.entries(documents)), media: new Map() });
  }

  set_document(code, name, body) {
    this.sites.get(code).documents.set(name, body);
  }

  async attach(context) {
    await context.route(`${SITE}/**`, (route) => this.handle(route));
  }

  async handle(route) {
    const request = route.request();
    const url = new URL(request.url());
    const method = request.method();
    this.requests.push(`${method} ${url.pathname}`);
    if (this.offline) return route.abort('internetdisconnected');
    // The interface calls from its own origin: the answers allow it, as the real service's do.
    const headers = {
      'Access-Control-Allow-Origin': request.headers()['origin'] ?? '*',
      'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE',
      'Access-Control-Allow-Headers': 'authorization, content-type',
    };
    const reply = (status, body = '', type = 'application/json') =>
      route.fulfill({ status, headers, body: typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body), contentType: type });
    if (method === 'OPTIONS') return reply(204);
    const parts = url.pathname.split('/').filter(Boolean).map(decodeURIComponent);
    if (parts.length === 0) {
      return reply(
        200,
        '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>NUV Davo 发现</title></head>' +
          '<body><main><h1>发现</h1><p>公开的文档网站</p></main></body></html>',
        'text/html; charset=utf-8',
      );
    }
    if (parts[0] !== 'api' || parts[1] !== 'v1' || parts[2] !== 'sites') return reply(404, { error: 'not found' });
    const bearer = (request.headers()['authorization'] ?? '').replace(/^Bearer /, '');
    if (parts.length === 3 && method === 'POST') {
      const { title } = JSON.parse(request.postData() ?? '{}');
      this.serial += 1;
      const code = `PUBLISHED${String(this.serial).padStart(3, '0')}`;
      this.sites.set(code, { code, title, owner: `key-${code}`, credential: null, documents: new Map(), media: new Map() });
      return reply(201, { code, owner: `key-${code}` });
    }
    const site = this.sites.get(parts[3]);
    if (!site) return reply(404, { error: 'no such site' });
    const owned = bearer === site.owner;
    const readable = site.credential === null || bearer === site.credential || owned;
    if (parts.length === 4 && method === 'DELETE') {
      if (!owned) return reply(403, { error: 'forbidden' });
      this.sites.delete(site.code);
      return reply(204);
    }
    if (parts[4] === 'feed' && method === 'GET') {
      if (!readable) return reply(401, { error: 'credential' });
      const documents = [...site.documents].map(([name, body]) => ({ name: name.split('/').pop(), sha256: sha256(Buffer.from(body, 'utf8')) }));
      return reply(200, { code: site.code, title: site.title, documents });
    }
    const name = parts.slice(5).join('/');
    if (parts[4] === 'documents') {
      if (method === 'GET') {
        if (!readable) return reply(401, { error: 'credential' });
        const body = [...site.documents].find(([path]) => path === name || path.split('/').pop() === name)?.[1];
        return body === undefined ? reply(404, { error: 'no such document' }) : reply(200, body, 'text/markdown; charset=utf-8');
      }
      if (!owned) return reply(403, { error: 'forbidden' });
      if (method === 'PUT') site.documents.set(name, request.postDataBuffer()?.toString('utf8') ?? '');
      if (method === 'DELETE') site.documents.delete(name);
      return reply(204);
    }
    if (parts[4] === 'media' && method === 'PUT') {
      if (!owned) return reply(403, { error: 'forbidden' });
      site.media.set(name, request.postDataBuffer() ?? Buffer.alloc(0));
      return reply(204);
    }
    return reply(405, { error: 'method' });
  }
}

export { sha256 };
