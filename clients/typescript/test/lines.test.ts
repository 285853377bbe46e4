import assert from 'node:assert/strict';
import {test} from 'node:test';

import {LineSplitter} from '../src/index.js';

test('lines split at LF whatever the read sizes, characters decoded whole', () => {
  const bytes = Buffer.from('héllo 中\n😀 x\r\n\nlast', 'utf8');
  // Every read size from one byte up, so each multi-byte character is cut at each of its bytes.
  for (let size = 1; size <= bytes.length; size++) {
    const splitter = new LineSplitter();
    const lines: string[] = [];
    for (let at = 0; at < bytes.length; at += size) {
      lines.push(...splitter.push(bytes.subarray(at, at + size)));
    }
    assert.deepEqual(lines, ['héllo 中', '😀 x', ''], `reads of ${size} bytes`);
    assert.equal(splitter.rest(), 'last');
    assert.equal(splitter.rest(), undefined);
  }
});
