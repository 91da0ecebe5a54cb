// Publishing a folder to its site: every Markdown document of the folder is read, its pictures are prepared
// by the desktop ("prepare_publish_images": the text rewritten to the site's media addresses, the pictures to
// upload), and the pictures and the text are put on the site. A document whose text did not change since the
// last publication is left alone; one whose pictures are refused is not published, and every refused picture
// is named with its reason; a document that left the folder is taken off the site.
import { lexer, walkTokens, type Token } from 'marked';
import type * as commands from '../../lib/commands';
import type { FileInfo } from '../../lib/records';
import { failure_text } from '../../lib/i18n';
import { fill } from '../../lib/i18n/translate';
import { path_within } from '../../lib/frame/start';
import { base64_bytes, sha256_hex, SiteError, TEXT_UNREACHABLE, type SiteService } from './site_service';
import { published_progress, type PublishedDocument, type PublishedSite, type SiteProgress } from './sites';

export interface PictureRefusal {
  // The picture as the document writes it; empty when the refusal concerns the document's pictures together.
  picture: string;
  reason: string;
}

export type DocumentState = 'published' | 'unchanged' | 'refused' | 'failed' | 'removed';

export interface DocumentOutcome {
  path: string;
  // The document's path inside the folder, with "/" between its parts: its name on the site.
  name: string;
  state: DocumentState;
  refusals: PictureRefusal[];
  error: string;
}

export interface PublishRun {
  outcomes: DocumentOutcome[];
  progress: SiteProgress<PublishedDocument>;
  // Set when the run stopped before its end (the site could not be reached): its text.
  stopped: string;
}

export interface PublishDeps {
  list_files: typeof commands.list_files;
  read_document: typeof commands.read_document;
  prepare_publish_images: typeof commands.prepare_publish_images;
  service: SiteService;
}

const MARKDOWN = /\.(md|markdown)$/i;

// The document's path inside the folder, with "/" between its parts.
export function relative_name(path: string, folder: string): string {
  const base = folder.replace(/[\\/]+$/, '');
  return path.slice(base.length + 1).split(/[\\/]+/).join('/');
}

// The Markdown files of the folder that the index knows, in name order; hidden files and folders (a part
// beginning with ".") are never published.
export function markdown_files(files: readonly FileInfo[], folder: string): FileInfo[] {
  return files
    .filter((file) => file.index_status !== 'removed' && MARKDOWN.test(file.name) && path_within(file.path, folder) && file.path !== folder)
    .filter((file) => !relative_name(file.path, folder).split('/').some((part) => part.startsWith('.')))
    .sort((a, b) => relative_name(a.path, folder).localeCompare(relative_name(b.path, folder)));
}

// The distinct picture destinations of a Markdown text, in document order (reference pictures resolved).
export function image_destinations(body: string): string[] {
  const seen = new Set<string>();
  const tokens = lexer(body);
  walkTokens(tokens, (token: Token) => {
    if (token.type === 'image' && typeof token.href === 'string') seen.add(token.href);
  });
  return [...seen];
}

// A text holding only the picture at `destination`, written so that the desktop's parser reads the same
// destination back.
export function single_picture(destination: string): string {
  return `![](<${destination.replace(/[\\<>]/g, (c) => `\\${c}`)}>)`;
}

// The reason of a refusal, without the "无法读取图片 <picture>: " that names the picture already shown.
export function refusal_reason(message: string, picture: string): string {
  const prefix = fill('无法读取图片 {value0}', { value0: picture }) + ': ';
  return message.startsWith(prefix) ? message.slice(prefix.length) : message;
}

// Every picture of a refused document with its own verdict: each is prepared alone. When none is refused
// alone (the pictures are too many or too large together), the document's refusal stands for all.
export async function picture_refusals(
  deps: PublishDeps,
  args: Parameters<typeof commands.prepare_publish_images>[0],
  whole: string,
): Promise<PictureRefusal[]> {
  const refusals: PictureRefusal[] = [];
  for (const picture of image_destinations(args.body)) {
    if (picture.startsWith('data:image/')) continue;
    try {
      await deps.prepare_publish_images({ ...args, body: single_picture(picture) });
    } catch (error) {
      refusals.push({ picture, reason: refusal_reason(failure_text(error), picture) });
    }
  }
  return refusals.length > 0 ? refusals : [{ picture: '', reason: whole }];
}

export async function publish_site(
  record: PublishedSite,
  owner: string,
  deps: PublishDeps,
  on_step: (done: number, total: number) => void = () => undefined,
  signal?: AbortSignal,
): Promise<PublishRun> {
  const before = published_progress(record);
  const files = markdown_files(await deps.list_files(), record.path);
  const documents: Record<string, PublishedDocument> = {};
  const outcomes: DocumentOutcome[] = [];
  let stopped = '';
  let done = 0;
  on_step(0, files.length);
  for (const file of files) {
    if (signal?.aborted) break;
    const name = relative_name(file.path, record.path);
    const outcome: DocumentOutcome = { path: file.path, name, state: 'published', refusals: [], error: '' };
    const previous = before.documents[name];
    try {
      const document = await deps.read_document({ path: file.path });
      const sha256 = await sha256_hex(document.body);
      if (previous && previous.sha256 === sha256) {
        documents[name] = previous;
        outcome.state = 'unchanged';
      } else {
        let body = document.body;
        let images: Record<string, string> = {};
        let remote: Record<string, string> = {};
        if (body.includes('![')) {
          const args = { root: record.path, path: file.path, code: record.code, body, known: previous?.remote ?? {} };
          try {
            ({ body, images, remote } = await deps.prepare_publish_images(args));
          } catch (error) {
            outcome.state = 'refused';
            outcome.refusals = await picture_refusals(deps, args, failure_text(error));
          }
        }
        if (outcome.state === 'published') {
          for (const [picture, bytes] of Object.entries(images)) {
            await deps.service.put_media(record.code, owner, picture, base64_bytes(bytes), signal);
          }
          await deps.service.put_document(record.code, owner, name, body, signal);
          documents[name] = { sha256, remote };
        } else if (previous) {
          // What the site holds stays as it was, and is tried again next time.
          documents[name] = { sha256: '', remote: previous.remote };
        }
      }
    } catch (error) {
      if (signal?.aborted) break;
      outcome.state = 'failed';
      outcome.error = failure_text(error);
      if (previous) documents[name] = { sha256: '', remote: previous.remote };
      if (error instanceof SiteError && error.message === TEXT_UNREACHABLE) {
        outcomes.push(outcome);
        stopped = TEXT_UNREACHABLE;
        break;
      }
    }
    outcomes.push(outcome);
    done += 1;
    on_step(done, files.length);
  }
  const complete = !stopped && !signal?.aborted;
  // Documents that left the folder leave the site, once the folder was read through.
  for (const name of Object.keys(before.documents)) {
    if (name in documents) continue;
    if (!complete) {
      documents[name] = before.documents[name] as PublishedDocument;
      continue;
    }
    try {
      await deps.service.delete_document(record.code, owner, name, signal);
      outcomes.push({ path: '', name, state: 'removed', refusals: [], error: '' });
    } catch (error) {
      documents[name] = before.documents[name] as PublishedDocument;
      outcomes.push({ path: '', name, state: 'failed', refusals: [], error: failure_text(error) });
    }
  }
  const failed = outcomes.filter((o) => o.state === 'refused' || o.state === 'failed').length;
  // Kept as the text shown (the translation recognises "有 {value0} 篇文档未能发布").
  const error = stopped || (failed > 0 ? fill('有 {value0} 篇文档未能发布', { value0: failed }) : '');
  return { outcomes, progress: { syncedAt: complete ? Date.now() : before.syncedAt, error, documents }, stopped };
}
