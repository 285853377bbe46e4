// The workbench page: connects to the local server and wires the two panes to it.

import type {PageMessage, ServerMessage} from '../common/messages.js';
import {QuickOpen} from './quick-open.js';
import {TerminalView} from './terminal-view.js';

const token = new URLSearchParams(location.search).get('token') ?? '';
const socket = new WebSocket(`ws://${location.host}/ws?token=${encodeURIComponent(token)}`);
const status = document.getElementById('status')!;
const send = (message: PageMessage) => {
  if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
};
const showStatus = (text: string) => {
  status.textContent = text;
  status.hidden = false;
};

const terminal = new TerminalView(document.getElementById('terminal')!, send);
const quickOpen = new QuickOpen(
  document.getElementById('quick-open-input') as HTMLInputElement,
  document.getElementById('quick-open-results') as HTMLOListElement,
  send,
);
quickOpen.onOpen = () => terminal.focus();

let started = false;
const start = () => {
  if (started || socket.readyState !== WebSocket.OPEN || terminal.columns === 0) return;
  started = true;
  send({type: 'hello', columns: terminal.columns, lines: terminal.lines});
  quickOpen.query();
};
terminal.onResize = (columns, lines) => {
  if (started) send({type: 'resize', columns, lines});
  else start();
};
socket.addEventListener('open', start);
socket.addEventListener('close', () => showStatus('disconnected'));
const framePrefix = '{"type":"frame",';
socket.addEventListener('message', (event) => {
  const data = String(event.data);
  // Frames are the bulk of the traffic; the terminal parses only those it draws.
  if (data.startsWith(framePrefix)) {
    terminal.show(data);
    return;
  }
  const message = JSON.parse(data) as ServerMessage;
  switch (message.type) {
    case 'ready':
      document.body.dataset.features = message.features.join(' ');
      break;
    case 'title':
      document.title = message.title || 'Terminal';
      break;
    case 'bell':
      terminal.bell();
      break;
    case 'clipboard':
      // Written only while the page has focus; browsers refuse it otherwise, which is fine.
      navigator.clipboard?.writeText(message.text).catch(() => {});
      break;
    case 'exit':
      showStatus(`[exited with code ${message.code}]`);
      break;
    case 'error':
      showStatus(message.message);
      break;
    case 'hits':
      quickOpen.show(message.id, message.hits);
      break;
  }
});
terminal.measure();
terminal.focus();
