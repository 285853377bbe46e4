import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {mkdirSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:http';
import {join} from 'node:path';
import {after, test} from 'node:test';

import {WebSocket} from 'ws';

import {lessCommand, shellQuote} from '../src/server/shell.js';
import {startWorkbench} from '../src/server/server.js';
import {
  binDir,
  closeChromium,
  launchChromium,
  openWorkbench,
  repository,
  screenRows,
  temporaryFolder,
  waitForRow,
} from './helpers.js';

const browser = await launchChromium();
after(() => closeChromium(browser));

const workspace = temporaryFolder();
for (const file of ['docs/FooBar.txt', 'fb.md', 'fb/foo_bar.c', 'src/main.txt', "it's here/a b.txt"]) {
  mkdirSync(join(workspace, file, '..'), {recursive: true});
  writeFileSync(join(workspace, file), `contents of ${file}\n`);
}

const sh = (script: string) => ({program: '/bin/sh', args: ['-c', script], workspace});

/** Opens a WebSocket to the server and says whether the server let it through. */
function tryWebSocket(url: string, origin?: string): Promise<'open' | 'refused'> {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, origin ? {origin} : {});
    ws.once('open', () => {
      ws.close();
      resolve('open');
    });
    ws.once('unexpected-response', () => resolve('refused'));
    ws.once('error', () => resolve('refused'));
  });
}

test('a WebSocket without the token, with a wrong one, or from another origin is refused', async () => {
  const workbench = await startWorkbench({binDir, workspace, program: '/bin/sh'});
  try {
    const base = workbench.origin.replace('http', 'ws') + '/ws';
    const cases: [string, string | undefined, 'open' | 'refused'][] = [
      [`${base}?token=${workbench.token}`, workbench.origin, 'open'],
      [base, workbench.origin, 'refused'],
      [`${base}?token=`, workbench.origin, 'refused'],
      [`${base}?token=${workbench.token.slice(1)}x`, workbench.origin, 'refused'],
      [`${base}?token=${workbench.token}`, 'http://evil.example', 'refused'],
      [`${base}?token=${workbench.token}`, 'null', 'refused'],
      [`${base}?token=${workbench.token}`, undefined, 'refused'],
    ];
    for (const [url, origin, expected] of cases) {
      assert.equal(await tryWebSocket(url, origin), expected, `${url} from ${origin}`);
    }

    // A real page served from another local origin, which even knows the token, gets nothing.
    const other = createServer((_, response) => response.end('<!doctype html><title>other</title>'));
    await new Promise<void>((done) => other.listen(0, '127.0.0.1', done));
    const page = await browser.newPage();
    try {
      const address = other.address();
      await page.goto(`http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}/`);
      const outcome = await page.evaluate(
        (url: string) =>
          new Promise<string>((resolve) => {
            const ws = new WebSocket(url);
            ws.onopen = () => resolve('open');
            ws.onerror = () => resolve('refused');
          }),
        `${base}?token=${workbench.token}`,
      );
      assert.equal(outcome, 'refused');
    } finally {
      await page.close();
      other.close();
    }
  } finally {
    await workbench.close();
  }
});

test('the server prints one URL on 127.0.0.1 with a token, and serves the page there', async () => {
  const server = spawn(process.execPath, [join(repository, 'web/dist/node/web/src/server/main.js'), '--dir', workspace, '--program', '/bin/sh'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    const url = await new Promise<string>((resolve, reject) => {
      let text = '';
      server.stdout.on('data', (chunk: Buffer) => {
        text += chunk.toString();
        if (text.includes('\n')) resolve(text);
      });
      server.once('exit', () => reject(new Error(`the server ended; it printed: ${text}`)));
    });
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]{32}\n$/);
    const response = await fetch(url.trim());
    assert.equal(response.status, 200);
    assert.match(await response.text(), /<title>Terminal<\/title>/);
  } finally {
    server.kill('SIGTERM');
  }
});

test('quoting of outside text for the shell', () => {
  const cases: [string, string | undefined][] = [
    ['/w/plain.txt', "'/w/plain.txt'"],
    ["/w/it's", "'/w/it'\\''s'"],
    ['/w/$(rm -rf ~) `x` "y" \\ *', "'/w/$(rm -rf ~) `x` \"y\" \\ *'"],
    ['/w/line\nbreak', undefined],
    ['/w/escape\x1b[201~', undefined],
    ['/w/c1\u009b', undefined],
  ];
  for (const [text, quoted] of cases) assert.equal(shellQuote(text), quoted, JSON.stringify(text));
  assert.equal(lessCommand("/w/it's"), "less -- '/w/it'\\''s'");
});

test('frames drawn: colours, attributes, wide characters; stty size follows the viewport', async () => {
  const script =
    "printf '\\033[31mred\\033[0m \\033[1;4mbold\\033[0m \\344\\270\\255\\346\\226\\207 \\033[38;2;1;2;3mrgb\\033[0m \\033[7minv\\033[0m\\n'; " +
    "trap 'stty size' WINCH; stty size; while :; do sleep 0.1; done";
  const open = await openWorkbench(browser, sh(script), {width: 1000, height: 500});
  try {
    const {page} = open;
    await waitForRow(page, /^red bold 中文 rgb inv/);
    const styles = await page.$$eval('#terminal .row:first-child > *', (elements) =>
      elements.map((element) => {
        const style = getComputedStyle(element);
        return {
          text: element.textContent,
          color: style.color,
          background: style.backgroundColor,
          weight: style.fontWeight,
          decoration: style.textDecorationLine,
          width: element.getBoundingClientRect().width,
        };
      }),
    );
    const byText = new Map(styles.map((style) => [style.text, style]));
    assert.equal(byText.get('red')?.color, 'rgb(205, 0, 0)');
    assert.equal(byText.get('bold')?.weight, '700');
    assert.equal(byText.get('bold')?.decoration, 'underline');
    assert.equal(byText.get('rgb')?.color, 'rgb(1, 2, 3)');
    assert.equal(byText.get('inv')?.background, 'rgb(212, 212, 212)');
    const cellWidth = await page.$eval('#terminal .probe', (probe) => probe.getBoundingClientRect().width / 100);
    const wide = byText.get('中') ?? byText.get('中文');
    assert.ok(wide, `no wide-character element among ${[...byText.keys()].join(', ')}`);
    assert.ok(Math.abs(wide.width - 2 * cellWidth * [...wide.text!].length) < 0.5, `wide box ${wide.width}px, cell ${cellWidth}px`);

    const size = async () => {
      const dimensions = await page.$eval('#terminal', (terminal) => [terminal.clientWidth, terminal.clientHeight]);
      return `${Math.floor(dimensions[1]! / (await page.$eval('#terminal .probe', (p) => p.getBoundingClientRect().height)))} ${Math.floor(dimensions[0]! / cellWidth)}`;
    };
    const before = await size();
    await waitForRow(page, new RegExp(`^${before} *$`));
    await page.setViewport({width: 700, height: 360});
    const after = await size();
    assert.notEqual(after, before);
    await waitForRow(page, new RegExp(`^${after} *$`));
  } finally {
    await open.close();
  }
});

test('the wheel scrolls the history when the program has not asked for the mouse', async () => {
  const open = await openWorkbench(browser, sh('seq 1 200; while :; do sleep 0.1; done'));
  try {
    const {page} = open;
    await waitForRow(page, /^200 *$/);
    const live = (await screenRows(page))[0];
    const box = (await page.$('#terminal'))!;
    await box.hover();
    await page.mouse.wheel({deltaY: -600});
    await page.waitForFunction((first) => document.querySelector('#terminal .row')?.textContent !== first, {timeout: 10000}, live);
    const scrolled = Number((await screenRows(page))[0]!.trim());
    assert.ok(scrolled < Number(live!.trim()), `first row ${scrolled} after the wheel, ${live} before`);
  } finally {
    await open.close();
  }
});

test('quick-open: hits with their matched characters; Enter opens the file in less', async () => {
  const open = await openWorkbench(browser, {program: '/bin/sh', workspace});
  try {
    const {page} = open;
    await page.click('#quick-open-input');
    await page.keyboard.type('fb');
    await page.waitForFunction(() => document.querySelector('#quick-open-results li .name')?.textContent === 'fb.md', {timeout: 10000});
    const first = await page.$eval('#quick-open-results li', (item) => ({
      marked: [...item.querySelectorAll('mark')].map((mark) => mark.textContent),
      path: item.querySelector('.path')?.textContent,
      selected: item.classList.contains('selected'),
    }));
    assert.deepEqual(first, {marked: ['f', 'b'], path: 'fb.md', selected: true});

    // A path with a quote and a blank goes through the shell as one word.
    await page.click('#quick-open-input', {count: 3});
    await page.keyboard.type('a b');
    await page.waitForFunction(() => document.querySelector('#quick-open-results li .path')?.textContent === "it's here/a b.txt", {timeout: 10000});
    await page.keyboard.press('Enter');
    await waitForRow(page, /^contents of it's here\/a b\.txt/);
    await waitForRow(page, /\(END\)/);
  } finally {
    await open.close();
  }
});

test('vim open in the page (screenshot into the build folder)', async () => {
  const folder = temporaryFolder();
  writeFileSync(join(folder, 'hello.c'), '#include <stdio.h>\n\nint main(void) {\n  printf("hello\\n");\n  return 0;\n}\n');
  const open = await openWorkbench(browser, {program: 'vim', args: ['-u', 'NONE', '-N', '-n', '+syntax on', 'hello.c'], workspace: folder}, {width: 1100, height: 520});
  try {
    const {page} = open;
    await waitForRow(page, /printf\("hello\\n"\);/);
    await waitForRow(page, /"hello\.c"/);
    const coloured = await page.$$eval('#terminal .row span', (spans) => spans.filter((span) => getComputedStyle(span).color !== 'rgb(212, 212, 212)').length);
    assert.ok(coloured > 0, 'syntax colours are drawn');
    mkdirSync(join(repository, 'build', 'web'), {recursive: true});
    await page.screenshot({path: join(repository, 'build', 'web', 'vim.png')});
  } finally {
    await open.close();
  }
});

test('typing `echo hi` and Enter shows hi', async () => {
  const open = await openWorkbench(browser, {program: '/bin/sh', workspace});
  try {
    const {page} = open;
    await page.keyboard.type('echo hi');
    await page.keyboard.press('Enter');
    await waitForRow(page, /^hi *$/);
  } finally {
    await open.close();
  }
});

test('vim: typed text in the rows, the cursor hidden and shown', async () => {
  const folder = temporaryFolder();
  const open = await openWorkbench(browser, {program: 'vim', args: ['-u', 'NONE', '-N', '-n', 'notes.txt'], workspace: folder});
  try {
    const {page} = open;
    await waitForRow(page, /"notes\.txt"/);
    await page.keyboard.type('ihello from the page');
    await page.keyboard.press('Escape');
    await waitForRow(page, /^hello from the page *$/);
    const cursorHidden = () => page.$eval('#terminal .cursor', (cursor) => (cursor as HTMLElement).hidden);
    await page.waitForFunction(() => !(document.querySelector('#terminal .cursor') as HTMLElement).hidden, {timeout: 10000});
    // `:sleep!` hides the cursor while it waits.
    await page.keyboard.type(':sleep! 3');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => (document.querySelector('#terminal .cursor') as HTMLElement).hidden, {timeout: 10000});
    await page.waitForFunction(() => !(document.querySelector('#terminal .cursor') as HTMLElement).hidden, {timeout: 10000});
    assert.equal(await cursorHidden(), false);
    const rows = await screenRows(page);
    assert.equal(rows[0]!.trimEnd(), 'hello from the page');
  } finally {
    await open.close();
  }
});

test('a hyperlink from the program is clickable and opens its target', async () => {
  const linked = createServer((_, response) => response.end('<!doctype html><title>linked</title>'));
  await new Promise<void>((done) => linked.listen(0, '127.0.0.1', done));
  const address = linked.address();
  const target = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}/linked-page`;
  const script = `printf 'see \\033]8;;${target}\\033\\\\the docs\\033]8;;\\033\\\\ here\\n'; while :; do sleep 0.1; done`;
  const open = await openWorkbench(browser, sh(script));
  try {
    const {page} = open;
    await waitForRow(page, /^see the docs here/);
    const link = (await page.$('#terminal a'))!;
    assert.equal(await link.evaluate((anchor) => [anchor.textContent, anchor.getAttribute('href')].join(' ')), `the docs ${target}`);
    const opened = browser.waitForTarget((candidate) => candidate.url() === target, {timeout: 10000});
    await link.click();
    const tab = await (await opened).page();
    assert.equal(await tab?.title(), 'linked');
    await tab?.close();
  } finally {
    await open.close();
    linked.close();
  }
});

test('paste and the mouse reach the program encoded for its modes', async () => {
  // Each read of the program becomes one row of hex.
  const script =
    "stty raw -echo; stty opost onlcr; printf '\\033[?2004h\\033[?1000h\\033[?1006hR\\n'; " +
    'while :; do dd bs=256 count=1 2>/dev/null | od -An -tx1 -v | tr -d "\\n"; echo; done';
  const open = await openWorkbench(browser, sh(script));
  try {
    const {page} = open;
    await waitForRow(page, /^R/);
    await page.$eval('#terminal textarea', (keys) => {
      const data = new DataTransfer();
      data.setData('text/plain', 'p\n');
      keys.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
    });
    await waitForRow(page, / 1b 5b 32 30 30 7e 70 0d 1b 5b 32 30 31 7e( |$)/);
    // A click on the cell at row 2, column 4 (0-based): a press and a release in SGR form.
    const box = (await (await page.$('#terminal .rows'))!.boundingBox())!;
    const [width, height] = await page.$eval('#terminal .probe', (probe) => [probe.getBoundingClientRect().width / 100, probe.getBoundingClientRect().height]);
    await page.mouse.click(box.x + width! * 4.5, box.y + height! * 2.5);
    await waitForRow(page, / 1b 5b 3c 30 3b 35 3b 33 4d( |$)/);
    await waitForRow(page, / 1b 5b 3c 30 3b 35 3b 33 6d( |$)/);
  } finally {
    await open.close();
  }
});

test('the title goes to the tab; the bell flashes the terminal', async () => {
  const script = "sleep 1; printf '\\033]2;my title\\007'; sleep 0.5; printf 'ding\\007'; while :; do sleep 0.1; done";
  const open = await openWorkbench(browser, sh(script));
  try {
    const {page} = open;
    const flashed = page.evaluate(
      () =>
        new Promise<boolean>((resolve) => {
          const terminal = document.getElementById('terminal')!;
          new MutationObserver(() => terminal.classList.contains('bell') && resolve(true)).observe(terminal, {attributes: true});
        }),
    );
    await page.waitForFunction(() => document.title === 'my title', {timeout: 10000});
    assert.equal(await flashed, true);
  } finally {
    await open.close();
  }
});
