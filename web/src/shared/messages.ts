// Messages between the page and the local server over the WebSocket, one JSON text each. The
// terminal types are those of terminal-host; only their shapes are repeated here, so the page
// needs nothing from Node.

export type Modifier = 'shift' | 'alt' | 'ctrl' | 'meta';

export type Color =
  | {kind: 'named'; value: number}
  | {kind: 'indexed'; value: number}
  | {kind: 'rgb'; value: [number, number, number]};

export interface Span {
  start: number;
  length: number;
  foreground: Color;
  background: Color;
  flags: number;
  link?: string;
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
  cursor?: {visible: boolean; shape: 'block' | 'underline' | 'bar'; blinking: boolean};
  modes?: {
    application_cursor: boolean;
    application_keypad: boolean;
    bracketed_paste: boolean;
    mouse_tracking: 'none' | 'x10' | 'normal' | 'button' | 'any';
    mouse_encoding: string;
    focus_events: boolean;
    alternate_scroll: boolean;
  };
}

export interface Hit {
  score: number;
  path: string;
  name: string;
  positions: number[];
}

export type MouseButton = 'left' | 'middle' | 'right' | 'none' | 'up' | 'down';

export interface MouseMessage {
  type: 'mouse';
  action: 'press' | 'release' | 'move' | 'wheel';
  button: MouseButton;
  row: number;
  column: number;
  modifiers: Modifier[];
}

export type PageMessage =
  | {type: 'hello'; columns: number; lines: number}
  | {type: 'key'; key: string; modifiers: Modifier[]}
  | {type: 'paste'; text: string}
  | MouseMessage
  | {type: 'focus'; focused: boolean}
  | {type: 'resize'; columns: number; lines: number}
  | {type: 'scroll'; delta: number}
  | {type: 'scroll_to_bottom'}
  | {type: 'query'; id: number; text: string}
  | {type: 'open'; path: string};

export type ServerMessage =
  | {type: 'ready'; features: string[]; workspace: string}
  | {type: 'frame'; frame: Frame}
  | {type: 'title'; title: string}
  | {type: 'bell'}
  | {type: 'clipboard'; text: string}
  | {type: 'exit'; code: number}
  | {type: 'error'; message: string}
  | {type: 'hits'; id: number; hits: Hit[]};
