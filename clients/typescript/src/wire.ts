// The parts of the workers' protocols that need nothing from Node: features, modifiers, mouse
// actions, the frame with its spans and colours, and file-finder's hits. A page can import these
// types as they are.

/** Opt-in additions to what terminal-host reports, named in `start`. */
export const allFeatures = [
  'cursor',
  'modes',
  'title',
  'bell',
  'cwd',
  'links',
  'clipboard',
  'coalesce',
] as const;

export type Feature = (typeof allFeatures)[number];

export type Modifier = 'shift' | 'alt' | 'ctrl' | 'meta';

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

/** One file-finder result. */
export interface Hit {
  score: number;
  /** Path relative to the workspace root. */
  path: string;
  name: string;
  /** Indexes of the matched characters (code points) of the lower-cased name, ascending. */
  positions: number[];
}
