// A worker process driven over its standard streams: text lines in, text lines out.

import {spawn, type ChildProcess} from 'node:child_process';

import {LineSplitter} from './lines.js';

export interface WorkerOptions {
  /** Environment of the worker; the current one by default. */
  env?: NodeJS.ProcessEnv;
}

export interface LineHandlers {
  line(text: string): void;
  /** Called once when the worker's output has ended, with the failure to start it if any. */
  end(failure: Error | undefined): void;
}

export class WorkerProcess {
  readonly child: ChildProcess;
  /** Resolves with the exit status (null when a signal ended it), rejects if it never started. */
  readonly exited: Promise<number | null>;
  private paused = false;
  private running = true;

  constructor(binary: string, args: string[], options: WorkerOptions, handlers: LineHandlers) {
    this.child = spawn(binary, args, {
      env: options.env ?? process.env,
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const splitter = new LineSplitter();
    let failure: Error | undefined;
    let ended = false;
    const finish = () => {
      if (ended) return;
      ended = true;
      const rest = splitter.rest();
      if (rest !== undefined && rest !== '') handlers.line(rest);
      handlers.end(failure);
    };
    this.exited = new Promise((resolve, reject) => {
      this.child.once('error', (error) => {
        failure = new Error(`cannot start ${binary}: ${error.message}`);
        this.running = false;
        finish();
        reject(failure);
      });
      this.child.once('close', (code) => {
        this.running = false;
        finish();
        resolve(code);
      });
    });
    // Keep an unhandled rejection from ending the host program when nobody awaits `exited`.
    this.exited.catch(() => {});
    // A worker that has gone makes writes fail with EPIPE; that is reported through `exited`.
    this.child.stdin!.on('error', () => {});
    this.child.stdout!.on('data', (chunk: Buffer) => {
      for (const line of splitter.push(chunk)) handlers.line(line);
    });
    this.child.stdout!.once('end', finish);
  }

  get isRunning(): boolean {
    return this.running;
  }

  /** Writes one line; false once the worker's input is closed. */
  write(line: string): boolean {
    const stdin = this.child.stdin!;
    if (!this.running || stdin.writableEnded || stdin.destroyed) return false;
    stdin.write(line + '\n');
    return true;
  }

  /** Stops or restarts reading the worker's output; the worker blocks once its pipe is full. */
  setPaused(paused: boolean): void {
    if (paused === this.paused) return;
    this.paused = paused;
    if (paused) this.child.stdout!.pause();
    else this.child.stdout!.resume();
  }

  get isPaused(): boolean {
    return this.paused;
  }

  /**
   * Writes the last line (if any), closes the worker's input and waits for it to end; kills it
   * when it has not ended within `timeoutMs`.
   */
  async close(lastLine: string | undefined, timeoutMs: number): Promise<number | null> {
    if (this.running) {
      if (lastLine !== undefined) this.write(lastLine);
      this.child.stdin!.end();
      // Output nobody reads any more must not hold the worker back from ending.
      this.setPaused(false);
      const timer = setTimeout(() => this.child.kill('SIGKILL'), timeoutMs);
      try {
        return await this.exited;
      } finally {
        clearTimeout(timer);
      }
    }
    return this.exited;
  }
}
