// Reading a file's text for a reader: the indexed document with its fingerprint, or the service's preview
// text of a file the index has no text of.
import * as commands from '../../../lib/commands';
import type { Document } from '../../../lib/records';

export interface ReadText {
  text: string;
  // The document read (indexed files only): its fingerprint and, for a conversion, its source file.
  document: Document | null;
}

export async function read_text(path: string, indexed: boolean): Promise<ReadText> {
  if (indexed) {
    const document = await commands.read_document({ path });
    return { text: document.body, document };
  }
  return { text: String(await commands.preview_document({ path })), document: null };
}
