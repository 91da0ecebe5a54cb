// The text of GET /web/events: blocks separated by a blank line ("\n\n"); a block that starts with "data: "
// holds one JSON event {"event": name, "payload": value}; any other block (comments, keep-alives, other
// fields) is skipped. Multi-line data fields are not joined: a block is one data line.

export interface StreamEvent {
  event: string;
  payload: unknown;
}

export class EventBlockReader {
  #buffer = '';

  // Adds text as it arrived and returns the events of the blocks it completed. Throws on a data block whose
  // JSON is malformed or is no event (the connection is then dropped and made again).
  push(text: string): StreamEvent[] {
    this.#buffer += text;
    const events: StreamEvent[] = [];
    let end: number;
    while ((end = this.#buffer.indexOf('\n\n')) >= 0) {
      const block = this.#buffer.slice(0, end);
      this.#buffer = this.#buffer.slice(end + 2);
      if (!block.startsWith('data: ')) continue;
      const value: unknown = JSON.parse(block.slice(6));
      if (value === null || typeof value !== 'object' || typeof (value as { event?: unknown }).event !== 'string') {
        throw new Error('malformed event');
      }
      const record = value as { event: string; payload?: unknown };
      events.push({ event: record.event, payload: record.payload ?? null });
    }
    return events;
  }
}
