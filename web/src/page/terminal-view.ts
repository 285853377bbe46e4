// The terminal pane: draws frames as rows of text laid on a grid of cells, and turns keys,
// pastes, the mouse, the wheel and focus into commands for the terminal.

import type {Frame, Modifier, MouseButton, MouseMessage, PageMessage, Span} from '../common/messages.js';
import {isClipboardShortcut, keyPress, modifiersOf} from './keys.js';
import {cellStyle, Flags} from './palette.js';

type Send = (message: PageMessage) => void;
type Button = 'left' | 'middle' | 'right';

const buttons: (Button | undefined)[] = ['left', 'middle', 'right'];
// Only links of these kinds are made clickable: a program must not plant script in the page.
const safeLink = /^(https?|ftp|mailto|file):/i;
// A printable ASCII run, a tab, or one other character with the marks that ride on it.
const cellPieces = /[ -~]+|\t|[^\p{M}\u200c\u200d\ufe0e\ufe0f][\p{M}\u200c\u200d\ufe0e\ufe0f]*|[\p{M}\u200c\u200d\ufe0e\ufe0f]+/gu;
const wheelNotch = 100; // pixels of a wheel event that make one notch
// Performance marks for measuring key-to-paint latency, on request (?marks) only, so a page left
// open for days does not collect them without end.
const recordMarks = new URLSearchParams(location.search).has('marks');

/** Appends text that is drawn one cell per character, whatever font a glyph comes from. */
function appendCells(parent: Node, text: string): void {
  for (const [piece] of text.matchAll(cellPieces)) {
    if (piece.charCodeAt(0) < 0x7f && piece !== '\t') {
      parent.appendChild(document.createTextNode(piece));
    } else {
      const cell = document.createElement('span');
      cell.className = 'cell1';
      cell.textContent = piece === '\t' ? ' ' : piece;
      parent.appendChild(cell);
    }
  }
}

/** Appends wide characters, each in a box two cells wide. */
function appendWide(parent: Node, text: string): void {
  for (const [piece] of text.matchAll(cellPieces)) {
    const cell = document.createElement('span');
    cell.className = 'cell2';
    cell.textContent = piece;
    parent.appendChild(cell);
  }
}

function buildRow(row: HTMLElement, text: string, rowStart: number, spans: Span[]): void {
  const fragment = document.createDocumentFragment();
  let at = 0;
  for (const span of spans) {
    const start = span.start - rowStart;
    if (start > at) appendCells(fragment, text.slice(at, start));
    at = start + span.length;
    if (span.flags & Flags.wideSpacer) continue; // covered by the wide character before it
    const link = span.link !== undefined && safeLink.test(span.link);
    const element = document.createElement(link ? 'a' : 'span');
    const style = cellStyle(span.foreground, span.background, span.flags);
    if (style) element.style.cssText = style;
    if (link) {
      const anchor = element as HTMLAnchorElement;
      anchor.href = span.link!;
      anchor.target = '_blank';
      anchor.rel = 'noopener noreferrer';
    }
    const content = text.slice(start, at);
    if (span.flags & Flags.wide) appendWide(element, content);
    else appendCells(element, content);
    fragment.appendChild(element);
  }
  if (at < text.length) appendCells(fragment, text.slice(at));
  row.replaceChildren(fragment);
}

export class TerminalView {
  columns = 0;
  lines = 0;
  /** Called when the pane's size in cells changes. */
  onResize: ((columns: number, lines: number) => void) | undefined;
  private readonly rowsElement: HTMLElement;
  private readonly cursorElement: HTMLElement;
  private readonly probe: HTMLElement;
  private readonly keys: HTMLTextAreaElement;
  private cellWidth = 0;
  private cellHeight = 0;
  private parsedFrame: Frame | undefined;
  private frameText: string | undefined;
  private paintRequested = false;
  private rowKeys: string[] = [];
  private heldButton: Button | undefined;
  private lastMoveCell = '';
  private wheelPixels = 0;
  private bellTimer: number | undefined;

  constructor(
    private readonly root: HTMLElement,
    private readonly send: Send,
  ) {
    this.rowsElement = root.querySelector('.rows')!;
    this.cursorElement = root.querySelector('.cursor')!;
    this.probe = root.querySelector('.probe')!;
    this.keys = root.querySelector('textarea')!;
    this.probe.textContent = 'W'.repeat(100);
    this.listenToKeys();
    this.listenToMouse();
    new ResizeObserver(() => this.measure()).observe(root);
  }

  focus(): void {
    this.keys.focus();
  }

  /**
   * Takes a new frame message as it came; it is drawn at the next display frame, at most once
   * per display frame. Frames that a newer one replaces before then are never even parsed.
   */
  show(message: string): void {
    this.frameText = message;
    if (this.paintRequested) return;
    this.paintRequested = true;
    requestAnimationFrame(() => this.paint());
  }

  bell(): void {
    this.root.classList.remove('bell');
    void this.root.offsetWidth; // restart the flash when bells come close together
    this.root.classList.add('bell');
    clearTimeout(this.bellTimer);
    this.bellTimer = window.setTimeout(() => this.root.classList.remove('bell'), 200);
  }

  /** Measures the cell from the font and the pane in cells; reports a change of size. */
  measure(): void {
    const box = this.probe.getBoundingClientRect();
    this.cellWidth = box.width / 100;
    this.cellHeight = box.height;
    if (this.cellWidth <= 0 || this.cellHeight <= 0) return;
    this.root.style.setProperty('--cell-width', `${this.cellWidth}px`);
    this.root.style.setProperty('--cell-height', `${this.cellHeight}px`);
    const columns = Math.max(1, Math.floor(this.root.clientWidth / this.cellWidth));
    const lines = Math.max(1, Math.floor(this.root.clientHeight / this.cellHeight));
    if (columns === this.columns && lines === this.lines) return;
    this.columns = columns;
    this.lines = lines;
    this.onResize?.(columns, lines);
  }

  /** The newest frame. */
  private get frame(): Frame | undefined {
    if (this.frameText !== undefined) {
      this.parsedFrame = (JSON.parse(this.frameText) as {frame: Frame}).frame;
      this.frameText = undefined;
    }
    return this.parsedFrame;
  }

  private paint(): void {
    this.paintRequested = false;
    const frame = this.frame;
    if (!frame) return;
    const rows = frame.lines > 0 ? frame.text.split('\n') : [];
    while (this.rowsElement.childElementCount < rows.length) {
      const row = document.createElement('div');
      row.className = 'row';
      this.rowsElement.appendChild(row);
      this.rowKeys.push('');
    }
    while (this.rowsElement.childElementCount > rows.length) {
      this.rowsElement.lastElementChild!.remove();
      this.rowKeys.pop();
    }
    let rowStart = 0;
    let spanIndex = 0;
    for (let index = 0; index < rows.length; index++) {
      const text = rows[index]!;
      const rowEnd = rowStart + text.length;
      const first = spanIndex;
      while (spanIndex < frame.spans.length && frame.spans[spanIndex]!.start < rowEnd) spanIndex++;
      const spans = frame.spans.slice(first, spanIndex);
      // A row is rebuilt only when its text or its styles changed.
      let key = text;
      for (const span of spans) key += `|${span.start - rowStart},${span.length},${span.flags},${JSON.stringify([span.foreground, span.background])},${span.link ?? ''}`;
      if (this.rowKeys[index] !== key) {
        this.rowKeys[index] = key;
        buildRow(this.rowsElement.children[index] as HTMLElement, text, rowStart, spans);
      }
      rowStart = rowEnd + 1;
    }
    this.placeCursor(frame);
    if (recordMarks) {
      performance.mark('tw-paint', {detail: {row: rows[frame.cursor_row] ?? ''}});
    }
  }

  private placeCursor(frame: Frame): void {
    const cursor = frame.cursor ?? {visible: true, shape: 'block', blinking: false};
    const visible = cursor.visible && frame.cursor_row < frame.lines;
    const element = this.cursorElement;
    element.hidden = !visible;
    element.className = `cursor ${cursor.shape}${cursor.blinking ? ' blinking' : ''}`;
    element.style.left = `${frame.cursor_column * this.cellWidth}px`;
    element.style.top = `${frame.cursor_row * this.cellHeight}px`;
    element.style.width = cursor.shape === 'bar' ? '0' : `${this.cellWidth}px`;
    element.style.height = `${this.cellHeight}px`;
  }

  private listenToKeys(): void {
    const keys = this.keys;
    keys.addEventListener('keydown', (event) => {
      if (recordMarks) performance.mark('tw-key');
      if (isClipboardShortcut(event, this.hasSelection())) return;
      const press = keyPress(event);
      if (!press) return;
      event.preventDefault();
      this.sendKey(press.key, press.modifiers);
    });
    // Text that arrives without a key press of its own: input methods, on-screen keyboards.
    keys.addEventListener('compositionend', (event) => this.sendText(event.data));
    keys.addEventListener('input', (event) => {
      const input = event as InputEvent;
      if (!input.isComposing && input.inputType === 'insertText' && input.data) this.sendText(input.data);
      if (!input.isComposing) keys.value = '';
    });
    keys.addEventListener('paste', (event) => {
      event.preventDefault();
      const text = event.clipboardData?.getData('text/plain') ?? '';
      if (text) this.send({type: 'paste', text});
    });
    keys.addEventListener('focus', () => {
      this.root.classList.add('focused');
      this.send({type: 'focus', focused: true});
    });
    keys.addEventListener('blur', () => {
      this.root.classList.remove('focused');
      this.send({type: 'focus', focused: false});
    });
  }

  private sendKey(key: string, modifiers: Modifier[]): void {
    // Typing while scrolled back returns to the live screen.
    if (this.frame && this.frame.display_offset > 0) this.send({type: 'scroll_to_bottom'});
    this.send({type: 'key', key, modifiers});
  }

  private sendText(text: string): void {
    for (const character of text) this.sendKey(character === '\n' ? 'Enter' : character, []);
    this.keys.value = '';
  }

  private hasSelection(): boolean {
    const selection = window.getSelection();
    return !!selection && !selection.isCollapsed && this.root.contains(selection.anchorNode);
  }

  /** Whether the program asked for the mouse; Shift keeps it for selecting text. */
  private mouseReported(event: MouseEvent): boolean {
    const tracking = this.frame?.modes?.mouse_tracking ?? 'none';
    return tracking !== 'none' && !event.shiftKey;
  }

  private mouseCommand(action: MouseMessage['action'], button: MouseButton, event: MouseEvent): MouseMessage {
    const box = this.rowsElement.getBoundingClientRect();
    const clamp = (value: number, count: number) => Math.min(Math.max(0, Math.floor(value)), Math.max(0, count - 1));
    return {
      type: 'mouse',
      action,
      button,
      row: clamp((event.clientY - box.top) / this.cellHeight, this.frame?.lines ?? 1),
      column: clamp((event.clientX - box.left) / this.cellWidth, this.frame?.columns ?? 1),
      modifiers: modifiersOf(event),
    };
  }

  private listenToMouse(): void {
    const root = this.root;
    root.addEventListener('mousedown', (event) => {
      if (!this.mouseReported(event)) return;
      event.preventDefault();
      this.focus();
      const button = buttons[event.button];
      if (!button) return;
      this.heldButton = button;
      this.send(this.mouseCommand('press', button, event));
    });
    window.addEventListener('mouseup', (event) => {
      if (!this.heldButton) return;
      const button = this.heldButton;
      this.heldButton = undefined;
      if (this.mouseReported(event)) this.send(this.mouseCommand('release', button, event));
    });
    root.addEventListener('mouseup', () => {
      if (!this.hasSelection()) this.focus();
    });
    root.addEventListener('mousemove', (event) => {
      const tracking = this.frame?.modes?.mouse_tracking;
      if (!this.mouseReported(event) || !(tracking === 'any' || (tracking === 'button' && this.heldButton))) return;
      const command = this.mouseCommand('move', this.heldButton ?? 'none', event);
      const cell = `${command.row},${command.column}`;
      if (cell === this.lastMoveCell) return;
      this.lastMoveCell = cell;
      this.send(command);
    });
    root.addEventListener('contextmenu', (event) => {
      if (this.mouseReported(event)) event.preventDefault();
    });
    root.addEventListener('click', (event) => {
      // With the mouse reported to the program, a link opens only with Ctrl (or Cmd).
      if (this.mouseReported(event) && !(event.ctrlKey || event.metaKey)) event.preventDefault();
    });
    root.addEventListener('wheel', (event) => this.wheel(event), {passive: false});
  }

  private wheel(event: WheelEvent): void {
    const frame = this.frame;
    if (!frame || event.deltaY === 0) return;
    event.preventDefault();
    const pixels = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? event.deltaY * this.cellHeight : event.deltaY;
    // Without mouse reporting, the alternate screen with alternate scroll on turns the wheel into
    // arrow keys in the terminal itself; everywhere else the wheel scrolls the history.
    if (this.mouseReported(event) || (frame.alt_screen && frame.modes?.alternate_scroll)) {
      const notches = Math.max(1, Math.round(Math.abs(pixels) / wheelNotch));
      const command = this.mouseCommand('wheel', pixels < 0 ? 'up' : 'down', event);
      for (let notch = 0; notch < notches; notch++) this.send(command);
      return;
    }
    this.wheelPixels += pixels;
    const lines = Math.trunc(this.wheelPixels / this.cellHeight);
    if (lines === 0) return;
    this.wheelPixels -= lines * this.cellHeight;
    this.send({type: 'scroll', delta: -lines});
  }
}
