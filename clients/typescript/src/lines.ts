// Splits a byte stream into text lines. Lines are cut at LF bytes and decoded only once they are
// complete: an LF byte never occurs inside a multi-byte UTF-8 sequence, so a character that
// arrives split across two reads is always decoded whole.

export class LineSplitter {
  private pending: Buffer[] = [];

  /** Feeds one chunk and returns the lines it completed, without their line ends. */
  push(chunk: Buffer): string[] {
    const lines: string[] = [];
    let from = 0;
    for (let end = chunk.indexOf(0x0a); end !== -1; end = chunk.indexOf(0x0a, from)) {
      let line = chunk.subarray(from, end);
      if (this.pending.length > 0) {
        this.pending.push(line);
        line = Buffer.concat(this.pending);
        this.pending = [];
      }
      const stop = line.length > 0 && line[line.length - 1] === 0x0d ? line.length - 1 : line.length;
      lines.push(line.toString('utf8', 0, stop));
      from = end + 1;
    }
    if (from < chunk.length) this.pending.push(chunk.subarray(from));
    return lines;
  }

  /** The bytes of an unfinished last line, if any (a worker that ended mid-line). */
  rest(): string | undefined {
    if (this.pending.length === 0) return undefined;
    const text = Buffer.concat(this.pending).toString('utf8');
    this.pending = [];
    return text;
  }
}
