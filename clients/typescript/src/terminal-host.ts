// TerminalHost: runs terminal-host, sends it typed commands and hands out its events, as an
// async iterator, through listeners, or one awaited event at a time.

import {
  parseEvent,
  type Command,
  type EventOf,
  type Feature,
  type HostEvent,
  type HostEventType,
  type Modifier,
  type MouseOptions,
  type ReadyEvent,
  type StartOptions,
} from './protocol.js';
import {WorkerProcess, type WorkerOptions} from './worker.js';

export interface TerminalHostOptions extends WorkerOptions {
  /** Path of the terminal-host binary; found on PATH by default. */
  binary?: string;
  /**
   * How many events an iterator may hold before the client stops reading the worker (default
   * 64). The worker then blocks on its full output pipe and, through it, the program.
   */
  highWaterMark?: number;
}

type Listener<E> = (event: E) => void | PromiseLike<void>;

interface Waiter {
  accept(event: HostEvent): boolean;
  fail(error: Error): void;
}

class EventQueue implements AsyncIterableIterator<HostEvent> {
  items: HostEvent[] = [];
  private waiting: ((result: IteratorResult<HostEvent>) => void) | undefined;
  private failWaiting: ((error: Error) => void) | undefined;
  private finished = false;
  private failure: Error | undefined;

  constructor(
    private readonly changed: () => void,
    private readonly detach: (queue: EventQueue) => void,
  ) {}

  push(event: HostEvent): void {
    if (this.waiting) {
      const resolve = this.waiting;
      this.waiting = this.failWaiting = undefined;
      resolve({value: event, done: false});
    } else {
      this.items.push(event);
    }
  }

  finish(failure: Error | undefined): void {
    this.finished = true;
    this.failure = failure;
    if (this.waiting && this.items.length === 0) {
      const [resolve, reject] = [this.waiting, this.failWaiting!];
      this.waiting = this.failWaiting = undefined;
      if (failure) reject(failure);
      else resolve({value: undefined, done: true});
    }
  }

  next(): Promise<IteratorResult<HostEvent>> {
    if (this.items.length > 0) {
      const value = this.items.shift()!;
      this.changed();
      return Promise.resolve({value, done: false});
    }
    if (this.finished) {
      return this.failure ? Promise.reject(this.failure) : Promise.resolve({value: undefined, done: true});
    }
    return new Promise((resolve, reject) => {
      this.waiting = resolve;
      this.failWaiting = reject;
    });
  }

  return(): Promise<IteratorResult<HostEvent>> {
    this.items = [];
    this.finished = true;
    this.detach(this);
    return Promise.resolve({value: undefined, done: true});
  }

  [Symbol.asyncIterator](): AsyncIterableIterator<HostEvent> {
    return this;
  }
}

export class TerminalHost {
  /** The features the worker reported in its ready event (undefined until then, or if none). */
  features: Feature[] | undefined;
  private readonly worker: WorkerProcess;
  private readonly highWaterMark: number;
  private readonly queues = new Set<EventQueue>();
  private readonly listeners = new Map<HostEventType | '*', Set<Listener<HostEvent>>>();
  private waiters: Waiter[] = [];
  private listenersBusy = 0;
  private endFailure: Error | undefined;
  private ended = false;
  // Events that arrive while an awaited `start` or `next` is settling wait until the code after
  // that await has run, so that a `next` it asks for sees the event that follows (the worker
  // often writes several events in one chunk). The end of the output waits behind them: what
  // waits is the step that hands an event out, or the one that ends.
  private held: (() => void)[] = [];
  private holding = false;

  constructor(options: TerminalHostOptions = {}) {
    this.highWaterMark = Math.max(1, options.highWaterMark ?? 64);
    this.worker = new WorkerProcess(options.binary ?? 'terminal-host', [], options, {
      line: (text) => {
        const event = parseEvent(text);
        this.receive(() => this.dispatch(event));
      },
      end: (failure) => this.receive(() => this.finish(failure)),
    });
  }

  /** Resolves with the worker's exit status once it has ended and all its events were handed out. */
  get exited(): Promise<number | null> {
    return this.worker.exited;
  }

  /** True while the client has stopped reading the worker because a consumer is behind. */
  get isPaused(): boolean {
    return this.worker.isPaused;
  }

  /** Sends any command as it is. */
  send(command: Command): void {
    this.worker.write(JSON.stringify(command));
  }

  /** Starts the program; resolves with the ready event, rejects on an error event before it. */
  start(options: StartOptions): Promise<ReadyEvent> {
    const ready = new Promise<ReadyEvent>((resolve, reject) => {
      const waiter: Waiter = {
        accept: (event) => {
          if (event.type === 'ready') resolve(event);
          else if (event.type === 'error') reject(new Error(event.message));
          else return false;
          return true;
        },
        fail: reject,
      };
      this.addWaiter(waiter);
    });
    this.send({type: 'start', ...options});
    return ready;
  }

  /** Bytes for the program, as they are (text is sent as UTF-8). */
  input(data: string | Uint8Array): void {
    const bytes = typeof data === 'string' ? Buffer.from(data, 'utf8') : Buffer.from(data);
    this.send({type: 'input', data: bytes.toString('base64')});
  }

  resize(columns: number, lines: number): void {
    this.send({type: 'resize', columns, lines});
  }

  /** Moves the view through the history: positive `delta` shows older lines. */
  scroll(delta: number): void {
    this.send({type: 'scroll', delta});
  }

  scrollToBottom(): void {
    this.send({type: 'scroll', to_bottom: true});
  }

  /** A key by its DOM `KeyboardEvent.key` name ("a", "Enter", "ArrowUp", "F5", …). */
  key(key: string, modifiers: Modifier[] = []): void {
    this.send(modifiers.length > 0 ? {type: 'key', key, modifiers} : {type: 'key', key});
  }

  paste(text: string): void {
    this.send({type: 'paste', text});
  }

  mouse(options: MouseOptions): void {
    this.send({type: 'mouse', ...options});
  }

  focus(focused: boolean): void {
    this.send({type: 'focus', focused});
  }

  shutdown(): void {
    this.send({type: 'shutdown'});
  }

  /** Shuts the worker down and resolves with its exit status (killing it after `timeoutMs`). */
  close(timeoutMs = 5000): Promise<number | null> {
    return this.worker.close(JSON.stringify({type: 'shutdown'}), timeoutMs);
  }

  /**
   * The events from now on, in order. While this iterator holds `highWaterMark` events, the
   * worker is not read. Leaving a `for await` loop early detaches it.
   */
  events(): AsyncIterableIterator<HostEvent> {
    const queue = new EventQueue(
      () => this.updateFlow(),
      (done) => {
        this.queues.delete(done);
        this.updateFlow();
      },
    );
    if (this.ended) queue.finish(this.endFailure);
    else this.queues.add(queue);
    return queue;
  }

  [Symbol.asyncIterator](): AsyncIterableIterator<HostEvent> {
    return this.events();
  }

  /**
   * Calls `listener` for each event of `type` ('*' for all). A listener that returns a promise
   * holds back reading of the worker until it settles. Returns a function that removes it.
   */
  on<T extends HostEventType>(type: T, listener: Listener<EventOf<T>>): () => void;
  on(type: '*', listener: Listener<HostEvent>): () => void;
  on(type: HostEventType | '*', listener: Listener<never>): () => void {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(listener as Listener<HostEvent>);
    return () => set!.delete(listener as Listener<HostEvent>);
  }

  /**
   * Resolves with the next event of `type` that satisfies `predicate`; rejects after
   * `timeoutMs`, or when the worker ends first.
   */
  next<T extends HostEventType>(
    type: T,
    predicate: (event: EventOf<T>) => boolean = () => true,
    timeoutMs = 10000,
  ): Promise<EventOf<T>> {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((other) => other !== waiter);
        reject(new Error(`no ${type} event within ${timeoutMs} ms`));
      }, timeoutMs);
      const waiter: Waiter = {
        accept: (event) => {
          if (event.type !== type || !predicate(event as EventOf<T>)) return false;
          clearTimeout(timer);
          resolve(event as EventOf<T>);
          return true;
        },
        fail: (error) => {
          clearTimeout(timer);
          reject(error);
        },
      };
      this.addWaiter(waiter);
    });
  }

  private addWaiter(waiter: Waiter): void {
    if (this.ended) waiter.fail(this.endFailure ?? new Error('terminal-host has ended'));
    else this.waiters.push(waiter);
  }

  private receive(step: () => void): void {
    if (this.holding) {
      this.held.push(step);
      this.updateFlow();
    } else {
      step();
    }
  }

  // Promise continuations run before the immediate, so the awaiting code comes first.
  private hold(): void {
    if (this.holding) return;
    this.holding = true;
    setImmediate(() => {
      this.holding = false;
      while (!this.holding && this.held.length > 0) this.held.shift()!();
      this.updateFlow();
    });
  }

  private dispatch(event: HostEvent): void {
    if (event.type === 'ready') this.features = event.features;
    for (const key of [event.type, '*'] as const) {
      for (const listener of this.listeners.get(key) ?? []) {
        const result = listener(event);
        if (result && typeof result.then === 'function') {
          this.listenersBusy++;
          this.updateFlow();
          const settle = () => {
            this.listenersBusy--;
            this.updateFlow();
          };
          result.then(settle, settle);
        }
      }
    }
    // Waiters come after listeners, so a waiter's predicate sees what listeners made of the event.
    if (this.waiters.length > 0) {
      const waiting = this.waiters.length;
      this.waiters = this.waiters.filter((waiter) => !waiter.accept(event));
      if (this.waiters.length < waiting) this.hold();
    }
    for (const queue of this.queues) queue.push(event);
    this.updateFlow();
  }

  private updateFlow(): void {
    if (this.ended) return;
    let behind = this.listenersBusy > 0 || this.held.length > 0;
    for (const queue of this.queues) behind ||= queue.items.length >= this.highWaterMark;
    this.worker.setPaused(behind);
  }

  private finish(failure: Error | undefined): void {
    this.ended = true;
    this.endFailure = failure;
    const error = failure ?? new Error('terminal-host has ended');
    for (const waiter of this.waiters) waiter.fail(error);
    this.waiters = [];
    for (const queue of this.queues) queue.finish(failure);
    this.queues.clear();
  }
}
