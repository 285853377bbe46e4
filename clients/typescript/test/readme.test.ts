import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {readFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {test} from 'node:test';
import {fileURLToPath} from 'node:url';

const packageDir = join(dirname(fileURLToPath(import.meta.url)), '../..');

test("the README's example runs as written", () => {
  const readme = readFileSync(join(packageDir, 'README.md'), 'utf8');
  const example = /```sh\n([\s\S]*?)```/.exec(readme)![1]!;
  const output = execFileSync('bash', ['-c', example], {cwd: packageDir, encoding: 'utf8', timeout: 60000});
  assert.match(output, /^42 *$/m);
  assert.match(output, /exit status 0/);
  assert.match(output, /best hit for "makefile": \{\s*score: \d+,\s*path: 'Makefile'/);
});
