// Shared by the workbench tests and the bench: paths, headless Chromium, a workbench with a
// page open on it.

import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

import puppeteer, {type Browser, type Page} from 'puppeteer-core';

export type {Browser, KeyInput, Page} from 'puppeteer-core';

import {startWorkbench, type Workbench, type WorkbenchOptions} from '../src/server/server.js';

export const repository = resolve(dirname(fileURLToPath(import.meta.url)), '../../../../..');
/** Folder of the worker binaries: TW_BIN_DIR, or the release build of this repository. */
export const binDir = process.env.TW_BIN_DIR ?? join(repository, 'build', 'bin');
/** Debian's Chromium unless TW_CHROMIUM names another. */
export const chromiumPath = process.env.TW_CHROMIUM ?? '/usr/bin/chromium';


const profiles = new WeakMap<Browser, string>();

/** Closes Chromium and removes its profile. */
export async function closeChromium(browser: Browser): Promise<void> {
  await browser.close();
  const profile = profiles.get(browser);
  // Chromium's helpers may still be finishing writes to the profile for a moment.
  if (profile) rmSync(profile, {recursive: true, force: true, maxRetries: 10, retryDelay: 100});
}

/** Headless Chromium with a fresh profile; a failure to start is an error that says so. */
export async function launchChromium(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'tw-chromium-'));
  try {
    const browser = await puppeteer.launch({
      executablePath: chromiumPath,
      ignoreDefaultArgs: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        `--user-data-dir=${profile}`,
        'about:blank',
      ],
      timeout: 60000,
    });
    profiles.set(browser, profile);
    return browser;
  } catch (error) {
    rmSync(profile, {recursive: true, force: true});
    throw new Error(`Chromium could not start (${chromiumPath}): ${(error as Error).message}`);
  }
}

export interface OpenWorkbench {
  workbench: Workbench;
  page: Page;
  close(): Promise<void>;
}

/** A workbench running `program`, with a page of the given size open on it and drawn. */
export async function openWorkbench(
  browser: Browser,
  options: Partial<WorkbenchOptions> & {program: string},
  viewport = {width: 1000, height: 500},
  prepare?: (page: Page) => Promise<void>,
  query = '',
): Promise<OpenWorkbench> {
  const workbench = await startWorkbench({binDir, workspace: options.workspace ?? repository, ...options});
  const page = await browser.newPage();
  await page.setViewport(viewport);
  await prepare?.(page);
  await page.goto(workbench.url + query);
  await page.waitForSelector('#terminal .row');
  return {
    workbench,
    page,
    async close() {
      await page.close();
      await workbench.close();
    },
  };
}

/** The text of the terminal's rows as drawn. */
export function screenRows(page: Page): Promise<string[]> {
  return page.$$eval('#terminal .row', (rows) => rows.map((row) => row.textContent ?? ''));
}

/** Waits until some row of the terminal satisfies the pattern. */
export async function waitForRow(page: Page, pattern: RegExp, timeout = 20000): Promise<void> {
  try {
    await page.waitForFunction(
      (source: string, flags: string) =>
        [...document.querySelectorAll('#terminal .row')].some((row) => new RegExp(source, flags).test(row.textContent ?? '')),
      {timeout, polling: 50},
      pattern.source,
      pattern.flags,
    );
  } catch (error) {
    const rows = (await screenRows(page)).map((row) => row.trimEnd()).join('\n');
    throw new Error(`no row matched ${pattern} within ${timeout} ms; the terminal shows:\n${rows}`, {cause: error});
  }
}

/** A temporary folder removed again when the process ends. */
export function temporaryFolder(): string {
  const folder = mkdtempSync(join(tmpdir(), 'tw-web-'));
  process.once('exit', () => rmSync(folder, {recursive: true, force: true}));
  return folder;
}
