// The JSON lines that terminal-host reads and writes, as TypeScript types.

import type {Feature, Frame, Modifier, MouseOptions} from './wire.js';

export * from './wire.js';

export interface StartOptions {
  cwd: string;
  program: string;
  args?: string[];
  columns: number;
  lines: number;
  features?: Feature[];
}

export type Command =
  | ({type: 'start'} & StartOptions)
  | {type: 'input'; data: string}
  | {type: 'resize'; columns: number; lines: number}
  | {type: 'scroll'; delta?: number; to_bottom?: boolean}
  | {type: 'shutdown'}
  | {type: 'key'; key: string; modifiers?: Modifier[]}
  | {type: 'paste'; text: string}
  | ({type: 'mouse'} & MouseOptions)
  | {type: 'focus'; focused: boolean};

// Events as the client hands them out: Base64 members arrive decoded.
export interface ReadyEvent {
  type: 'ready';
  /** The features that are on; absent when the worker does not report any. */
  features?: Feature[];
}
export interface OutputEvent {
  type: 'output';
  data: Buffer;
}
export interface FrameEvent {
  type: 'frame';
  frame: Frame;
}
export interface ExitEvent {
  type: 'exit';
  code: number;
}
export interface ErrorEvent {
  type: 'error';
  message: string;
}
export interface TitleEvent {
  type: 'title';
  title: string;
}
export interface BellEvent {
  type: 'bell';
}
export interface CwdEvent {
  type: 'cwd';
  uri: string;
}
export interface ClipboardEvent {
  type: 'clipboard';
  data: Buffer;
}

export type HostEvent =
  | ReadyEvent
  | OutputEvent
  | FrameEvent
  | ExitEvent
  | ErrorEvent
  | TitleEvent
  | BellEvent
  | CwdEvent
  | ClipboardEvent;

export type HostEventType = HostEvent['type'];
export type EventOf<T extends HostEventType> = Extract<HostEvent, {type: T}>;

/**
 * Turns one event line into an event, decoding Base64 members. Lines of kinds this client does
 * not know are returned as they are, so a newer worker does not break an older client.
 */
export function parseEvent(line: string): HostEvent {
  const event = JSON.parse(line) as {type: string; data?: unknown};
  if ((event.type === 'output' || event.type === 'clipboard') && typeof event.data === 'string') {
    event.data = Buffer.from(event.data, 'base64');
  }
  return event as HostEvent;
}
