import assert from 'node:assert/strict';
import {test, type TestContext} from 'node:test';

import {FileFinder} from '../src/index.js';
import {fileFinderBinary, makeWorkspace} from './helpers.js';

const root = makeWorkspace([
  'docs/FooBar.txt',
  'fb.md',
  'fb/foo_bar.c',
  'lib/fizz/buzz.c',
  'src/main.txt',
  'ünï/中文.txt',
]);

function open(t: TestContext, excluded: string[] = []): FileFinder {
  const finder = new FileFinder(root, {binary: fileFinderBinary, excluded});
  t.after(() => finder.close());
  return finder;
}

test('ready counts the files; hits come decoded, best first', async (t) => {
  const finder = open(t);
  assert.equal(await finder.ready, 6);
  assert.deepEqual(await finder.query('fb', 3), [
    {score: 6114, path: 'fb.md', name: 'fb.md', positions: [0, 1]},
    {score: 3057, path: 'fb/foo_bar.c', name: 'foo_bar.c', positions: [0, 4]},
    {score: 316, path: 'docs/FooBar.txt', name: 'FooBar.txt', positions: [0, 3]},
  ]);
  const [hit] = await finder.query('中', 1);
  assert.deepEqual({...hit, score: 0}, {score: 0, path: 'ünï/中文.txt', name: '中文.txt', positions: [0]});
  assert.deepEqual(await finder.query('qqq'), []);
  assert.equal(await finder.close(), 0);
});

test('queries sent at once are answered one by one, each with its own hits', async (t) => {
  const finder = open(t, ['lib']);
  const queries = ['fb', '', 'main', 'qqq', 'buzz', 'txt'];
  // Sent before the scan has finished and without waiting for each other.
  const together = await Promise.all(queries.map((text) => finder.query(text, 10)));
  for (const [index, text] of queries.entries()) {
    assert.deepEqual(together[index], await finder.query(text, 10), text);
  }
  assert.equal(await finder.ready, 5);
  assert.deepEqual(together[4], [], 'lib/ was excluded');
  assert.equal(together[1]!.length, 5);
});

test('bad arguments and a closed finder reject', async (t) => {
  assert.throws(() => open(t, ['a,b']), TypeError);
  const finder = open(t);
  await assert.rejects(finder.query('fb', -1), TypeError);
  await assert.rejects(finder.query('fb', 1.5), TypeError);
  await finder.close();
  await assert.rejects(finder.query('fb'), /ended/);
  const missing = new FileFinder(root, {binary: '/nonexistent/file-finder'});
  await assert.rejects(missing.ready, /cannot start/);
});
