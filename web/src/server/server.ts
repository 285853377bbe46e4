// The workbench's local server: serves the page and, over one WebSocket per page, runs a
// terminal-host for it and answers quick-open queries from one shared file-finder.
//
// Whoever can open the WebSocket can type into a shell, so it is guarded three ways: the server
// listens on 127.0.0.1 only; the WebSocket needs the random token of the printed URL; and its
// Origin must be this server's own, so a page from anywhere else (which a browser lets connect to
// local addresses) is refused even if it learnt the token. Host headers are checked as well, so
// a name that resolves to 127.0.0.1 (DNS rebinding) gets nothing either.

import {randomBytes, timingSafeEqual} from 'node:crypto';
import {readFile} from 'node:fs/promises';
import {createServer, type IncomingMessage, type Server} from 'node:http';
import type {Duplex} from 'node:stream';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

import {allFeatures, FileFinder, TerminalHost, type HostEvent} from 'terminal-workers-client';
import {WebSocketServer, type WebSocket} from 'ws';

import type {PageMessage, ServerMessage} from '../common/messages.js';
import {lessCommand} from './shell.js';

export interface WorkbenchOptions {
  /** Folder of the terminal-host and file-finder binaries. */
  binDir: string;
  /** Workspace for quick-open; the terminal starts there too. */
  workspace: string;
  /** Program run in the terminal, with its arguments. */
  program: string;
  args?: string[];
  /** 0 picks a free port. */
  port?: number;
  /** Names quick-open skips at any depth. */
  excluded?: string[];
}

export interface Workbench {
  url: string;
  origin: string;
  token: string;
  close(): Promise<void>;
}

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../../../..');
const pageDir = join(webDir, 'src', 'page');
const scriptDir = join(webDir, 'dist', 'www');

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
};

const hitLimit = 50;

export async function startWorkbench(options: WorkbenchOptions): Promise<Workbench> {
  const token = randomBytes(24).toString('base64url');
  const finder = new FileFinder(options.workspace, {
    binary: join(options.binDir, 'file-finder'),
    excluded: options.excluded,
  });
  const sockets = new WebSocketServer({noServer: true, maxPayload: 1 << 20});
  const sessions = new Set<Session>();
  let origin = '';
  let hosts: string[] = [];

  const server: Server = createServer((request, response) => {
    if (!hosts.includes(request.headers.host ?? '')) {
      response.writeHead(403).end();
      return;
    }
    const file = staticFile(parseTarget(request, origin)?.pathname ?? '');
    if (!file || request.method !== 'GET') {
      response.writeHead(404).end();
      return;
    }
    readFile(file).then(
      (body) => {
        response.writeHead(200, {
          'content-type': contentTypes[file.slice(file.lastIndexOf('.'))] ?? 'application/octet-stream',
          'cache-control': 'no-store',
          'x-content-type-options': 'nosniff',
          'content-security-policy': "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'",
        });
        response.end(body);
      },
      () => response.writeHead(404).end(),
    );
  });

  server.on('upgrade', (request: IncomingMessage, socket: Duplex, head: Buffer) => {
    if (!admits(request, token, origin, hosts)) {
      socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    sockets.handleUpgrade(request, socket, head, (ws) => {
      const session = new Session(ws, options, finder);
      sessions.add(session);
      ws.once('close', () => {
        sessions.delete(session);
        void session.close();
      });
    });
  });

  await new Promise<void>((done, fail) => {
    server.once('error', fail);
    server.listen(options.port ?? 0, '127.0.0.1', done);
  });
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  origin = `http://127.0.0.1:${port}`;
  hosts = [`127.0.0.1:${port}`, `localhost:${port}`];
  return {
    url: `${origin}/?token=${token}`,
    origin,
    token,
    async close() {
      for (const ws of sockets.clients) ws.terminate();
      await Promise.all([...sessions].map((session) => session.close()));
      await finder.close();
      await new Promise((done) => server.close(done));
    },
  };
}

/** The request's target as a URL; undefined for one that does not parse. */
function parseTarget(request: IncomingMessage, origin: string): URL | undefined {
  try {
    return new URL(request.url ?? '/', origin);
  } catch {
    return undefined;
  }
}

function admits(request: IncomingMessage, token: string, origin: string, hosts: string[]): boolean {
  const url = parseTarget(request, origin);
  if (!url) return false;
  const given = Buffer.from(url.searchParams.get('token') ?? '');
  const wanted = Buffer.from(token);
  return (
    url.pathname === '/ws' &&
    hosts.includes(request.headers.host ?? '') &&
    (request.headers.origin === origin || request.headers.origin === `http://${hosts[1]}`) &&
    given.length === wanted.length &&
    timingSafeEqual(given, wanted)
  );
}

/** The file behind a URL path: the page, its style sheet, or a compiled module of the page. */
function staticFile(path: string): string | undefined {
  if (path === '/' || path === '/index.html') return join(pageDir, 'index.html');
  if (path === '/style.css') return join(pageDir, 'style.css');
  const module = /^\/js\/((?:[a-z-]+\/)*[a-z-]+\.js)$/.exec(path);
  return module ? join(scriptDir, module[1]!) : undefined;
}

/** One page: its terminal, and its quick-open queries. */
class Session {
  private readonly host: TerminalHost;
  private started = false;
  // Frames are whole screens, so when the page reads slower than the terminal changes only
  // the newest unsent one is kept.
  private pendingFrame: string | undefined;
  private frameInFlight = false;
  private queryRunning = false;
  private nextQuery: {id: number; text: string} | undefined;

  constructor(
    private readonly ws: WebSocket,
    private readonly options: WorkbenchOptions,
    private readonly finder: FileFinder,
  ) {
    this.host = new TerminalHost({binary: join(options.binDir, 'terminal-host')});
    this.host.on('*', (event) => this.forward(event));
    this.host.exited.catch((error: Error) => this.send({type: 'error', message: error.message}));
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      let message: PageMessage;
      try {
        message = JSON.parse(data.toString()) as PageMessage;
      } catch {
        return;
      }
      this.handle(message);
    });
  }

  close(): Promise<number | null> {
    return this.host.close().catch(() => null);
  }

  private handle(message: PageMessage): void {
    switch (message.type) {
      case 'hello':
        if (this.started) return;
        this.started = true;
        this.host
          .start({
            cwd: this.options.workspace,
            program: this.options.program,
            args: this.options.args ?? [],
            columns: message.columns,
            lines: message.lines,
            features: [...allFeatures],
          })
          .then(
            (ready) => this.send({type: 'ready', features: ready.features ?? []}),
            (error: Error) => this.send({type: 'error', message: error.message}),
          );
        return;
      case 'key':
        this.host.key(String(message.key), message.modifiers ?? []);
        return;
      case 'paste':
        this.host.paste(String(message.text));
        return;
      case 'mouse':
        this.host.mouse(message);
        return;
      case 'focus':
        this.host.focus(message.focused === true);
        return;
      case 'resize':
        this.host.resize(message.columns, message.lines);
        return;
      case 'scroll':
        this.host.scroll(message.delta);
        return;
      case 'scroll_to_bottom':
        this.host.scrollToBottom();
        return;
      case 'query':
        this.nextQuery = {id: message.id, text: String(message.text)};
        void this.runQueries();
        return;
      case 'open': {
        const command = lessCommand(join(this.options.workspace, String(message.path)));
        if (command === undefined) this.send({type: 'error', message: 'cannot open a path holding control characters'});
        else this.host.input(command + '\r');
        return;
      }
    }
  }

  /** Answers the newest query; those typed while one ran are skipped, not queued. */
  private async runQueries(): Promise<void> {
    if (this.queryRunning) return;
    this.queryRunning = true;
    try {
      while (this.nextQuery) {
        const {id, text} = this.nextQuery;
        this.nextQuery = undefined;
        const hits = await this.finder.query(text, hitLimit).catch(() => []);
        this.send({type: 'hits', id, hits});
      }
    } finally {
      this.queryRunning = false;
    }
  }

  private forward(event: HostEvent): void {
    switch (event.type) {
      case 'frame':
        this.pendingFrame = JSON.stringify({type: 'frame', frame: event.frame});
        this.flushFrame();
        return;
      case 'clipboard':
        this.send({type: 'clipboard', text: event.data.toString('utf8')});
        return;
      case 'title':
      case 'bell':
      case 'exit':
      case 'error':
        this.send(event);
        return;
      default:
        return;
    }
  }

  private flushFrame(): void {
    if (this.frameInFlight || this.pendingFrame === undefined || this.ws.readyState !== this.ws.OPEN) return;
    const data = this.pendingFrame;
    this.pendingFrame = undefined;
    this.frameInFlight = true;
    this.ws.send(data, () => {
      this.frameInFlight = false;
      this.flushFrame();
    });
  }

  private send(message: ServerMessage): void {
    if (this.ws.readyState === this.ws.OPEN) this.ws.send(JSON.stringify(message));
  }
}
