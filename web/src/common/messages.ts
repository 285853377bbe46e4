// Messages between the page and the local server over the WebSocket, one JSON text each. The
// terminal's and the finder's own types come from the client's Node-free part, as types only: the
// page loads nothing of the client.

import type {Frame, Hit, Modifier, MouseOptions} from 'terminal-workers-client/wire';

export type {Color, Frame, Hit, Modifier, MouseButton, Span} from 'terminal-workers-client/wire';

export interface MouseMessage extends MouseOptions {
  type: 'mouse';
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
  | {type: 'ready'; features: string[]}
  | {type: 'frame'; frame: Frame}
  | {type: 'title'; title: string}
  | {type: 'bell'}
  | {type: 'clipboard'; text: string}
  | {type: 'exit'; code: number}
  | {type: 'error'; message: string}
  | {type: 'hits'; id: number; hits: Hit[]};
