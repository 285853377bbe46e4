// The JSON lines that terminal-host reads and writes, as TypeScript types.

/** Opt-in additions to what terminal-host reports, named in `start`. */
export type Feature =
  | 'cursor'
  | 'modes'
  | 'title'
  | 'bell'
  | 'cwd'
  | 'links'
  | 'clipboard'
  | 'coalesce';

export const allFeatures: readonly Feature[] = [
  'cursor',
  'modes',
  'title',
  'bell',
  'cwd',
  'links',
  'clipboard',
  'coalesce',
];

export type Modifier = 'shift' | 'alt' | 'ctrl' | 'meta';

export interface StartOptions {
  cwd: string;
  program: string;
  args?: string[];
  columns: number;
  lines: number;
  features?: Feature[];
}

export type MouseAction = 'press' | 'release' | 'move' | 'wheel';
export type MouseButton = 'left' | 'middle' | 'right' | 'none' | 'up' | 'down';

export interface MouseOptions {
  action: MouseAction;
  button: MouseButton;
  /** 0-based screen row. */
  row: number;
  /** 0-based screen column. */
  column: number;
  modifiers?: Modifier[];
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

export type Color =
  | {kind: 'named'; value: number}
  | {kind: 'indexed'; value: number}
  | {kind: 'rgb'; value: [number, number, number]};

export interface Span {
  /** Offset in UTF-16 code units of `Frame.text`, which is what JavaScript strings index. */
  start: number;
  length: number;
  foreground: Color;
  background: Color;
  flags: number;
  link?: string;
}

export type CursorShape = 'block' | 'underline' | 'bar';

export interface CursorState {
  visible: boolean;
  shape: CursorShape;
  blinking: boolean;
}

export type MouseTracking = 'none' | 'x10' | 'normal' | 'button' | 'any';
export type MouseEncoding = 'default' | 'utf8' | 'sgr' | 'urxvt';

export interface Modes {
  application_cursor: boolean;
  application_keypad: boolean;
  bracketed_paste: boolean;
  mouse_tracking: MouseTracking;
  mouse_encoding: MouseEncoding;
  focus_events: boolean;
  alternate_scroll: boolean;
}

export interface Frame {
  columns: number;
  lines: number;
  text: string;
  spans: Span[];
  cursor_row: number;
  cursor_column: number;
  display_offset: number;
  history_size: number;
  alt_screen: boolean;
  cursor?: CursorState;
  modes?: Modes;
}

/** Bits of `Span.flags`. */
export const Flags = {
  inverse: 1,
  bold: 2,
  italic: 4,
  underline: 8,
  wrapped: 16,
  wide: 32,
  wideSpacer: 64,
  dim: 128,
  hidden: 256,
  strikeout: 512,
  leadingWideSpacer: 1024,
  doubleUnderline: 2048,
  curlyUnderline: 4096,
  dottedUnderline: 8192,
  dashedUnderline: 16384,
} as const;

/** Named colour numbers of the default foreground and background. */
export const defaultForeground = 256;
export const defaultBackground = 257;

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
