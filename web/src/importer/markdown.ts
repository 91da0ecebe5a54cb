// HTML of exported notes as Markdown (turndown with the GFM rules). The HTML is parsed into an inert
// document (DOMParser: no script runs, nothing loads), so an export's pages never reach the live page.
import TurndownService from 'turndown';
import { gfm } from 'turndown-plugin-gfm';

let service: TurndownService | null = null;

function markdown_service(): TurndownService {
  if (service) return service;
  service = new TurndownService({ headingStyle: 'atx', codeBlockStyle: 'fenced', bulletListMarker: '-', emDelimiter: '*' });
  service.use(gfm);
  service.remove(['script', 'style', 'noscript', 'iframe', 'object', 'embed', 'form']);
  return service;
}

export function parse_html(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

export function html_to_markdown(node: HTMLElement | string): string {
  return markdown_service().turndown(node).replace(/\n{3,}/g, '\n\n').trim();
}
