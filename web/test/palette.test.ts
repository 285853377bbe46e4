import assert from 'node:assert/strict';
import {test} from 'node:test';

import {Flags as wireFlags} from 'terminal-workers-client/wire';

import {Flags as pageFlags} from '../src/page/palette.js';

// The page keeps its own copy of the flag bits because it loads nothing of the client at run
// time; this keeps the copy honest.
test("the page's flag bits are the client's", () => {
  for (const [name, bit] of Object.entries(pageFlags)) {
    assert.equal(bit, wireFlags[name as keyof typeof wireFlags], name);
  }
});
