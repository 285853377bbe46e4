// Which key presses go to the terminal, as the names and modifiers of KeyboardEvent.

import type {Modifier} from '../common/messages.js';

const namedKeys = new Set([
  'Enter', 'Tab', 'Backspace', 'Escape', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
  'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'Delete',
  'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
]);

export interface KeyPress {
  key: string;
  modifiers: Modifier[];
}

/** The modifier keys held during a key press or a mouse event. */
export function modifiersOf(event: KeyboardEvent | MouseEvent): Modifier[] {
  const modifiers: Modifier[] = [];
  if (event.shiftKey) modifiers.push('shift');
  if (event.altKey) modifiers.push('alt');
  if (event.ctrlKey) modifiers.push('ctrl');
  if (event.metaKey) modifiers.push('meta');
  return modifiers;
}

/** Presses that stay with the browser: pasting, and copying a selection. */
export function isClipboardShortcut(event: KeyboardEvent, hasSelection: boolean): boolean {
  const key = event.key.toLowerCase();
  if (key === 'v' && (event.metaKey || (event.ctrlKey && event.shiftKey))) return true;
  if (event.key === 'Insert' && event.shiftKey) return true;
  return key === 'c' && hasSelection && (event.ctrlKey || event.metaKey);
}

/** The key command for a press, or undefined for presses that send nothing by themselves
 * (Shift, dead keys, composition). */
export function keyPress(event: KeyboardEvent): KeyPress | undefined {
  if (event.isComposing || event.key === 'Dead' || event.key === 'Process') return undefined;
  const modifiers = modifiersOf(event);
  if (namedKeys.has(event.key)) return {key: event.key, modifiers};
  // One character: Shift has already chosen it ("A", "!"), so it is not sent again.
  if ([...event.key].length === 1) return {key: event.key, modifiers: modifiers.filter((m) => m !== 'shift')};
  return undefined;
}
