// FileFinder: runs file-finder over a workspace and answers fuzzy queries, one at a time.

import type {Hit} from './wire.js';
import {WorkerProcess, type WorkerOptions} from './worker.js';

export interface FileFinderOptions extends WorkerOptions {
  /** Path of the file-finder binary; found on PATH by default. */
  binary?: string;
  /** File and directory names skipped at any depth. */
  excluded?: string[];
}

interface Request {
  line: string;
  hits: Hit[];
  resolve(hits: Hit[]): void;
  reject(error: Error): void;
}

const decode = (field: string) => Buffer.from(field, 'base64').toString('utf8');

export class FileFinder {
  /** Resolves with the number of indexed files once the scan is done. */
  readonly ready: Promise<number>;
  private readonly worker: WorkerProcess;
  // The head is the request written to the worker; the rest wait for its reply to end, so
  // replies can never interleave and a request never sits in a pipe nobody reads.
  private readonly requests: Request[] = [];
  private isReady = false;
  private failure: Error | undefined;

  constructor(root: string, options: FileFinderOptions = {}) {
    const excluded = options.excluded ?? [];
    for (const name of excluded) {
      if (name.includes(',')) throw new TypeError(`an excluded name cannot hold a comma: ${name}`);
    }
    const args = excluded.length > 0 ? [root, excluded.join(',')] : [root];
    let settleReady!: {resolve(count: number): void; reject(error: Error): void};
    this.ready = new Promise((resolve, reject) => (settleReady = {resolve, reject}));
    this.ready.catch(() => {});
    this.worker = new WorkerProcess(options.binary ?? 'file-finder', args, options, {
      line: (text) => this.take(text, settleReady),
      end: (failure) => {
        this.failure = failure ?? new Error('file-finder has ended');
        settleReady.reject(this.failure);
        for (const request of this.requests.splice(0)) request.reject(this.failure);
      },
    });
  }

  /** The best hits for `text`, best first, at most `limit` of them (the worker's default: 80). */
  query(text: string, limit?: number): Promise<Hit[]> {
    if (limit !== undefined && !(Number.isSafeInteger(limit) && limit >= 0)) {
      return Promise.reject(new TypeError(`limit must be a whole number >= 0, not ${limit}`));
    }
    if (this.failure) return Promise.reject(this.failure);
    let line = 'Q\t' + Buffer.from(text, 'utf8').toString('base64');
    if (limit !== undefined) line += '\t' + limit;
    return new Promise((resolve, reject) => {
      this.requests.push({line, hits: [], resolve, reject});
      if (this.requests.length === 1 && this.isReady) this.worker.write(line);
    });
  }

  /** Ends the worker; pending queries are rejected. */
  close(timeoutMs = 5000): Promise<number | null> {
    return this.worker.close('X', timeoutMs);
  }

  private take(text: string, settleReady: {resolve(count: number): void; reject(error: Error): void}) {
    const fields = text.split('\t');
    const request = this.requests[0];
    switch (fields[0]) {
      case 'READY':
        this.isReady = true;
        settleReady.resolve(Number(fields[1]));
        if (request) this.worker.write(request.line);
        return;
      case 'M':
        request?.hits.push({
          score: Number(fields[1]),
          path: decode(fields[2] ?? ''),
          name: decode(fields[3] ?? ''),
          positions: fields[4] ? fields[4].split(',').map(Number) : [],
        });
        return;
      case 'D':
        this.finishHead((done) => done.resolve(done.hits));
        return;
      case 'E': {
        const error = new Error(decode(fields[1] ?? ''));
        if (this.isReady) this.finishHead((done) => done.reject(error));
        else settleReady.reject(error);
        return;
      }
    }
  }

  /** Settles the request in flight and writes the next one. */
  private finishHead(settle: (request: Request) => void): void {
    const request = this.requests.shift();
    if (request) settle(request);
    if (this.requests.length > 0) this.worker.write(this.requests[0]!.line);
  }
}
