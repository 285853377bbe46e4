// Shared by the client tests: where the worker binaries are, workspaces in temporary folders.

import {mkdirSync, mkdtempSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '../../../..');

/** Folder of the worker binaries: TW_BIN_DIR, or the release build of this repository. */
export const binDir = process.env.TW_BIN_DIR ?? join(repository, 'build', 'bin');
export const terminalHostBinary = join(binDir, 'terminal-host');
export const fileFinderBinary = join(binDir, 'file-finder');


/** A fresh folder holding `files` (relative paths) with a line of text each. */
export function makeWorkspace(files: string[]): string {
  const root = mkdtempSync(join(tmpdir(), 'tw-client-'));
  for (const file of files) {
    mkdirSync(dirname(join(root, file)), {recursive: true});
    writeFileSync(join(root, file), file + '\n');
  }
  return root;
}
