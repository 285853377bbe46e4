import assert from 'node:assert/strict';
import {chmodSync, existsSync, mkdtempSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {test, type TestContext} from 'node:test';
import {setTimeout as sleep} from 'node:timers/promises';

import {Flags, TerminalHost, type Frame, type HostEvent} from '../src/index.js';
import {terminalHostBinary} from './helpers.js';

function open(t: TestContext, highWaterMark?: number): TerminalHost {
  const host = new TerminalHost({binary: terminalHostBinary, highWaterMark});
  t.after(() => host.close());
  return host;
}

function startShell(host: TerminalHost, script: string, columns = 40, lines = 4, features = {}) {
  return host.start({cwd: '/', program: '/bin/sh', args: ['-c', script], columns, lines, ...features});
}

async function collectUntilExit(source: AsyncIterable<HostEvent>): Promise<HostEvent[]> {
  const events: HostEvent[] = [];
  for await (const event of source) {
    events.push(event);
    if (event.type === 'exit') break;
  }
  return events;
}

test('output bytes, frames with wide characters and styles, exit code', async (t) => {
  const host = open(t);
  const events = host.events();
  await startShell(host, "printf 'h\\303\\251llo \\344\\270\\255\\033[1;31mX\\033[0m'; exit 3", 20, 2);
  const seen = await collectUntilExit(events);
  const output = Buffer.concat(seen.flatMap((event) => (event.type === 'output' ? [event.data] : [])));
  assert.equal(output.toString('utf8'), 'héllo 中\x1b[1;31mX\x1b[0m');
  const frames = seen.filter((event) => event.type === 'frame').map((event) => (event as {frame: Frame}).frame);
  const frame = frames.at(-1)!;
  assert.equal(frame.text, 'héllo 中 X           \n' + ' '.repeat(20));
  const red = frame.spans.find((span) => span.flags === Flags.bold)!;
  assert.deepEqual(red, {
    start: 8,
    length: 1,
    foreground: {kind: 'named', value: 1},
    background: {kind: 'named', value: 257},
    flags: Flags.bold,
  });
  assert.ok(frame.spans.some((span) => span.start === 6 && span.flags === Flags.wide));
  assert.deepEqual(seen.at(-1), {type: 'exit', code: 3});
  assert.equal(await host.exited, 0);
});

test('a start that fails rejects with the error event', async (t) => {
  const host = open(t);
  await assert.rejects(
    host.start({cwd: '/', program: '/nonexistent/program', columns: 10, lines: 2}),
    /nonexistent/,
  );
  assert.equal(await host.close(), 0);
});

test('a missing binary rejects start and ends iteration with the failure', async () => {
  const host = new TerminalHost({binary: '/nonexistent/terminal-host'});
  await assert.rejects(host.start({cwd: '/', program: '/bin/sh', columns: 10, lines: 2}), /cannot start/);
  await assert.rejects(host.exited, /cannot start/);
  await assert.rejects(host.events().next(), /cannot start/);
});

test('events written in one chunk with the one an await was waiting for still reach the next await', async (t) => {
  // A stand-in worker that answers the start with ready, two frames and an exit in one write,
  // then waits for its input to close.
  const frame = (text: string) =>
    JSON.stringify({type: 'frame', frame: {columns: 2, lines: 1, text, spans: [], cursor_row: 0,
      cursor_column: 0, display_offset: 0, history_size: 0, alt_screen: false}});
  const lines = ['{"type":"ready"}', frame('a '), frame('b '), '{"type":"exit","code":0}'];
  const worker = join(mkdtempSync(join(tmpdir(), 'tw-chunk-')), 'worker');
  writeFileSync(worker, `#!/bin/sh\nread line\nprintf '%s\\n' ${lines.map((l) => `'${l}'`).join(' ')}\ncat >/dev/null\n`);
  chmodSync(worker, 0o755);
  const host = new TerminalHost({binary: worker});
  t.after(() => host.close());
  await host.start({cwd: '/', program: '/bin/true', columns: 2, lines: 1});
  assert.equal((await host.next('frame', undefined, 5000)).frame.text, 'a ');
  assert.equal((await host.next('frame', undefined, 5000)).frame.text, 'b ');
  assert.deepEqual(await host.next('exit', undefined, 5000), {type: 'exit', code: 0});
});

test('input, resize and scroll reach the worker', async (t) => {
  const host = open(t);
  await startShell(host, 'stty -echo; read line; echo "got $line"; seq 1 30; stty size; sleep 5', 30, 5);
  host.input('é ok\r');
  await host.next('frame', (event) => event.frame.text.includes('30'));
  host.resize(25, 6);
  await host.next('frame', (event) => event.frame.columns === 25 && event.frame.lines === 6);
  host.scroll(3);
  const scrolled = await host.next('frame', (event) => event.frame.display_offset === 3);
  assert.ok(scrolled.frame.history_size >= 3);
  host.scrollToBottom();
  await host.next('frame', (event) => event.frame.display_offset === 0);
  assert.equal(await host.close(), 0);
});

test('a consumer that is behind holds the program back; nothing is lost', async (t) => {
  const folder = mkdtempSync(join(tmpdir(), 'tw-client-'));
  const marker = join(folder, 'done');
  const size = 12 * 1024 * 1024; // past the 8 MiB the worker holds and what the pipes hold
  const host = open(t, 8);
  const events = host.events();
  await startShell(host, `head -c ${size} /dev/zero | tr '\\0' x; touch ${marker}`, 80, 24);
  for (let waited = 0; !host.isPaused; waited += 10) {
    assert.ok(waited < 20000, 'reading never paused');
    await sleep(10);
  }
  await sleep(500);
  assert.ok(host.isPaused);
  assert.ok(!existsSync(marker), 'the program finished although nobody read its output');
  let received = 0;
  for await (const event of events) {
    if (event.type === 'output') {
      assert.equal(event.data.toString('latin1').replace(/[x\r\n]/g, ''), '');
      received += event.data.toString('latin1').replace(/[\r\n]/g, '').length;
    }
    if (event.type === 'exit') break;
  }
  assert.equal(received, size);
  assert.ok(existsSync(marker));
  await host.close();
});

test('listeners that return promises pause reading until they settle', async (t) => {
  const host = open(t);
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  const types: string[] = [];
  host.on('*', (event) => void types.push(event.type));
  host.on('output', () => held);
  await startShell(host, 'head -c 20000000 /dev/zero', 80, 24);
  for (let waited = 0; !host.isPaused; waited += 10) {
    assert.ok(waited < 20000, 'reading never paused');
    await sleep(10);
  }
  const count = types.length;
  await sleep(300);
  assert.equal(types.length, count, 'events arrived while a listener was busy');
  release();
  await host.next('exit', () => true, 60000);
  assert.ok(types.length > count);
});

// Each case: a command, and the bytes the program then reads. The program turns on bracketed
// paste, normal mouse tracking with SGR encoding and focus events, and prints each byte it
// reads in hex on a line of its own.
const inputCases: {name: string; send: (host: TerminalHost) => void; bytes: string}[] = [
  {name: 'key a', send: (host) => host.key('a'), bytes: '61'},
  {name: 'key é', send: (host) => host.key('é'), bytes: 'c3 a9'},
  {name: 'key Enter', send: (host) => host.key('Enter'), bytes: '0d'},
  {name: 'key ArrowUp', send: (host) => host.key('ArrowUp'), bytes: '1b 5b 41'},
  {name: 'key ctrl+c', send: (host) => host.key('c', ['ctrl']), bytes: '03'},
  {name: 'key ctrl+ArrowLeft', send: (host) => host.key('ArrowLeft', ['ctrl']), bytes: '1b 5b 31 3b 35 44'},
  {
    name: 'bracketed paste cannot end its bracket early',
    send: (host) => host.paste('a\nb\x1b[201~c'),
    bytes: '1b 5b 32 30 30 7e 61 0d 62 5b 32 30 31 7e 63 1b 5b 32 30 31 7e',
  },
  {
    name: 'mouse press in SGR form',
    send: (host) => host.mouse({action: 'press', button: 'left', row: 2, column: 4}),
    bytes: '1b 5b 3c 30 3b 35 3b 33 4d',
  },
  {name: 'focus in', send: (host) => host.focus(true), bytes: '1b 5b 49'},
];

test('key, paste, mouse and focus commands arrive as the program expects', async (t) => {
  const host = open(t);
  let hex = '';
  host.on('output', (event) => void (hex += event.data.toString('latin1')));
  const script = "stty raw -echo; printf '\\033[?2004h\\033[?1000h\\033[?1006h\\033[?1004hR\\n'; od -An -tx1 -v -w1";
  await startShell(host, script, 40, 10, {features: ['modes']});
  await host.next('frame', (event) => event.frame.modes?.focus_events === true);
  hex = '';
  for (const {name, send, bytes} of inputCases) {
    send(host);
    host.input('.'); // 2e ends each case
    await host.next('output', () => hex.includes('2e'));
    const read = hex.split(/\s+/).filter(Boolean);
    assert.deepEqual(read.slice(0, read.indexOf('2e')).join(' '), bytes, name);
    hex = hex.slice(hex.indexOf('2e') + 2);
  }
  await host.close();
});

test('feature members and events: cursor, title, bell, links, coalesce', async (t) => {
  const host = open(t);
  const events = host.events();
  const script =
    "printf '\\033]2;hello\\007\\007\\033]8;;https://example.com/\\033\\\\link\\033]8;;\\033\\\\\\033[?25l\\033[6 q'; sleep 0.2; " +
    'seq 1 20000; exit 0';
  const ready = await startShell(host, script, 40, 4, {features: ['cursor', 'title', 'bell', 'links', 'coalesce']});
  assert.deepEqual(ready.features, ['cursor', 'title', 'bell', 'links', 'coalesce']);
  const seen = await collectUntilExit(events);
  const types = seen.map((event) => event.type);
  assert.ok(types.indexOf('title') < types.indexOf('bell'));
  assert.deepEqual(seen.find((event) => event.type === 'title'), {type: 'title', title: 'hello'});
  const frames = seen.flatMap((event) => (event.type === 'frame' ? [event.frame] : []));
  // Frames may be coalesced over several chunks: the link is in the first frames that show its row.
  assert.ok(frames.some((frame) => frame.spans.some((span) => span.link === 'https://example.com/')));
  assert.deepEqual(frames.at(-1)!.cursor, {visible: false, shape: 'bar', blinking: false});
  const outputs = types.filter((type) => type === 'output').length;
  // How many chunks share a frame depends on how fast this side reads; terminal-host's own tests
  // pin that down. Never more frames than chunks.
  assert.ok(frames.length <= outputs, `${frames.length} frames for ${outputs} output events`);
  assert.ok(frames.at(-1)!.text.includes('20000'));
  await host.close();
});
