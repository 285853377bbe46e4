// `make web`: starts the workbench server over a workspace and prints the URL to open.
//   node main.js [--dir DIR] [--bin DIR] [--port N] [--program PATH [ARG...]]

import {existsSync} from 'node:fs';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';
import {parseArgs} from 'node:util';

import {startWorkbench} from './server.js';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '../../../../../..');

const {values, positionals} = parseArgs({
  options: {
    dir: {type: 'string', default: repository},
    bin: {type: 'string', default: join(repository, 'build', 'bin')},
    port: {type: 'string', default: '0'},
    program: {type: 'string'},
  },
  allowPositionals: true,
});

const workspace = resolve(values.dir!);
if (!existsSync(workspace)) {
  console.error(`workbench: no such folder: ${workspace}`);
  process.exit(2);
}
const workbench = await startWorkbench({
  binDir: resolve(values.bin!),
  workspace,
  program: values.program ?? process.env.SHELL ?? '/bin/sh',
  args: positionals,
  port: Number(values.port),
  // Build output and installed packages would crowd out the project's own files.
  excluded: workspace === repository ? ['build', 'node_modules', 'dist'] : [],
});
console.log(workbench.url);

for (const signal of ['SIGINT', 'SIGTERM'] as const) {
  process.once(signal, () => {
    void workbench.close().then(() => process.exit(0));
  });
}
