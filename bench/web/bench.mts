// Browser figures of the workbench, measured in headless Chromium with the page's performance
// marks: key press to the paint that shows the echo, and a 10 MB cat (longest main-thread task,
// final screen). Prints one table: each figure beside its target, a miss marked MISSED. Exits
// non-zero only when the bench could not run.

import {createWriteStream} from 'node:fs';
import {join} from 'node:path';
import {once} from 'node:events';

import {
  closeChromium,
  launchChromium,
  openWorkbench,
  temporaryFolder,
  waitForRow,
  type Browser,
  type KeyInput,
  type Page,
} from '../../web/test/helpers.js';

const keyPresses = 60;
const catBytes = 10 * 1024 * 1024;
const catLine = 72; // characters of each line of the file, line feed included

type Row = [figure: string, measured: string, target: string, result: string];

function percentile(values: number[], fraction: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))]!;
}

/** Key press to painted echo, for each of a run of presses into `cat` (the terminal echoes). */
async function keyToPaint(browser: Browser): Promise<Row[]> {
  const program = {program: '/bin/sh', args: ['-c', "printf 'type here\\n'; exec cat"], workspace: temporaryFolder()};
  const open = await openWorkbench(browser, program, {width: 1000, height: 500}, undefined, '&marks');
  try {
    const {page} = open;
    await waitForRow(page, /^type here/);
    const columns = await page.$$eval('#terminal .row', (rows) => rows[0]?.textContent?.length ?? 0);
    const count = Math.min(keyPresses, columns - 2);
    let typed = '';
    for (let index = 0; index < count; index++) {
      const key = String.fromCharCode(97 + (index % 26)) as KeyInput;
      typed += key;
      await page.keyboard.press(key);
      await page.waitForFunction(
        (expected: string) => {
          const paints = performance.getEntriesByName('tw-paint') as PerformanceMark[];
          return (paints.at(-1)?.detail as {row: string} | undefined)?.row.trimEnd() === expected;
        },
        {timeout: 10000, polling: 'raf'},
        typed,
      );
    }
    const latencies = await page.evaluate(() => {
      const keys = performance.getEntriesByName('tw-key');
      const paints = performance.getEntriesByName('tw-paint') as PerformanceMark[];
      return keys.map((key, index) => {
        const shown = paints.find((paint) => paint.startTime > key.startTime && (paint.detail as {row: string}).row.trimEnd().length === index + 1);
        return shown ? shown.startTime - key.startTime : Number.NaN;
      });
    });
    if (latencies.some(Number.isNaN)) throw new Error('a key press had no paint showing its echo');
    const middle = percentile(latencies, 0.5);
    return [
      [`key press to painted echo, median of ${latencies.length}`, `${middle.toFixed(2)} ms`, '< 5 ms', middle < 5 ? 'ok' : 'MISSED'],
      ['key press to painted echo, 90th percentile', `${percentile(latencies, 0.9).toFixed(2)} ms`, '', ''],
    ];
  } finally {
    await open.close();
  }
}

/** Writes numbered lines of `catLine` characters up to `catBytes`; returns the last lines. */
async function writeCatFile(path: string): Promise<string[]> {
  const out = createWriteStream(path);
  const lines = Math.floor(catBytes / catLine);
  const text = (n: number) => `line ${String(n).padStart(8, '0')} `.padEnd(catLine - 1, String.fromCharCode(97 + (n % 26)));
  for (let n = 1; n <= lines; n++) {
    if (!out.write(text(n) + '\n')) await once(out, 'drain');
  }
  out.end();
  await once(out, 'finish');
  return Array.from({length: 10}, (_, index) => text(lines - 9 + index));
}

async function watchMainThread(page: Page): Promise<void> {
  await page.evaluateOnNewDocument(() => {
    const record: Record<string, number> = {longtask: 0, 'long-animation-frame': 0};
    (window as unknown as {twLongest: Record<string, number>}).twLongest = record;
    for (const type of Object.keys(record)) {
      try {
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) record[type] = Math.max(record[type]!, entry.duration);
        }).observe({type, buffered: true});
      } catch {
        record[type] = Number.NaN; // not offered by this browser
      }
    }
  });
}

async function catInPage(browser: Browser): Promise<Row[]> {
  const folder = temporaryFolder();
  const file = join(folder, 'ten-megabytes.txt');
  const tail = await writeCatFile(file);
  const script = `printf 'waiting\\n'; sleep 1; cat ${file}; printf 'cat finished\\n'; exec sleep 1000`;
  const open = await openWorkbench(browser, {program: '/bin/sh', args: ['-c', script], workspace: folder}, {width: 1000, height: 500}, watchMainThread, '&marks');
  try {
    const {page} = open;
    // Only the cat counts, not loading the page.
    await waitForRow(page, /^waiting/);
    await page.evaluate(() => {
      const record = (window as unknown as {twLongest: Record<string, number>}).twLongest;
      for (const type of Object.keys(record)) record[type] = Math.min(record[type]!, 0);
    });
    const started = Date.now();
    await waitForRow(page, /^cat finished *$/, 120000);
    const seconds = (Date.now() - started) / 1000 - 1; // less the sleep before the cat
    const rows = (await page.$$eval('#terminal .row', (elements) => elements.map((row) => (row.textContent ?? '').trimEnd())));
    const finished = rows.indexOf('cat finished');
    const shown = rows.slice(Math.max(0, finished - tail.length), finished);
    const right = shown.length > 0 && shown.every((row, index) => row === tail[tail.length - shown.length + index]);
    const {longtask, frame, paints} = await page.evaluate(() => {
      const record = (window as unknown as {twLongest: Record<string, number>}).twLongest;
      return {longtask: record.longtask!, frame: record['long-animation-frame']!, paints: performance.getEntriesByName('tw-paint').length};
    });
    const longest = longtask > 0 ? `${longtask.toFixed(0)} ms` : 'none over 50 ms';
    return [
      ['cat 10 MB: longest main-thread task', longest, '< 50 ms', longtask < 50 ? 'ok' : 'MISSED'],
      ['cat 10 MB: longest animation frame', Number.isNaN(frame) ? 'not offered' : frame > 0 ? `${frame.toFixed(0)} ms` : 'none over 50 ms', '', ''],
      ['cat 10 MB: final screen equals the file\'s last lines', right ? 'yes' : `no: ${JSON.stringify(shown.slice(-2))}`, 'yes', right ? 'ok' : 'MISSED'],
      ['cat 10 MB: time in the page, paints', `${seconds.toFixed(1)} s, ${paints} paints`, '', ''],
    ];
  } finally {
    await open.close();
  }
}

function show(rows: Row[]): void {
  const header: Row = ['figure', 'measured', 'target', 'result'];
  const widths = header.map((_, column) => Math.max(...[header, ...rows].map((row) => row[column].length)));
  for (const row of [header, ...rows]) console.log(row.map((cell, column) => cell.padEnd(widths[column]!)).join('  ').trimEnd());
}

const rows: Row[] = [];
const browser = await launchChromium();
try {
  rows.push(...(await keyToPaint(browser)));
  rows.push(...(await catInPage(browser)));
} finally {
  await closeChromium(browser);
}
console.log('workbench in headless Chromium');
show(rows);
