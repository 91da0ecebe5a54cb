// SHA-256 of a text (its UTF-8 bytes) or of bytes, in lowercase hexadecimal: the content hash the service
// gives a document, and the hash of a published document.
export async function sha256_hex(text: string | Uint8Array): Promise<string> {
  const bytes = typeof text === 'string' ? new TextEncoder().encode(text) : text;
  const digest = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}
