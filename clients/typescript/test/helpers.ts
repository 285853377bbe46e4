// Shared by the client tests: where the worker binaries are, workspaces in temporary folders,
// and the one switch that decides whether the embedding features can be tested.

import {mkdirSync, mkdtempSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

import {allFeatures, TerminalHost} from '../src/index.js';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '../../../..');

/** Folder of the worker binaries: TW_BIN_DIR, or the release build of this repository. */
export const binDir = process.env.TW_BIN_DIR ?? join(repository, 'build', 'bin');
export const terminalHostBinary = join(binDir, 'terminal-host');
export const fileFinderBinary = join(binDir, 'file-finder');

export const skipMessage = 'terminal-host does not report features yet';

/**
 * The gate of the tests that need the opt-in features and the key, paste, mouse and focus
 * commands: true when a start that asks for every feature gets them all listed in ready.
 */
export async function workerReportsFeatures(): Promise<boolean> {
  const host = new TerminalHost({binary: terminalHostBinary});
  try {
    const ready = await host.start({
      cwd: '/',
      program: '/bin/sh',
      args: ['-c', 'exit 0'],
      columns: 10,
      lines: 2,
      features: [...allFeatures],
    });
    return allFeatures.every((feature) => ready.features?.includes(feature));
  } finally {
    await host.close();
  }
}

/** A fresh folder holding `files` (relative paths) with a line of text each. */
export function makeWorkspace(files: string[]): string {
  const root = mkdtempSync(join(tmpdir(), 'tw-client-'));
  for (const file of files) {
    mkdirSync(dirname(join(root, file)), {recursive: true});
    writeFileSync(join(root, file), file + '\n');
  }
  return root;
}
