import assert from 'node:assert/strict';
import { test } from 'node:test';

import { callMethod, callService } from '../src/kit/services.js';

test('a bound call answers its value, a missing service or method, or the failure, never throwing', async () => {
  const service = {
    Echo: async (...args) => args,
    Fail: async () => {
      throw new Error('refused');
    },
    Text: async () => {
      throw 'plain';
    },
  };
  const cases = [
    ['answer', service, 'Echo', [1, 'a'], { value: [1, 'a'] }],
    ['no service', null, 'Echo', [], { missing: true }],
    ['no method', service, 'Other', [], { missing: true }],
    ['failure', service, 'Fail', [], { error: 'refused' }],
    ['failure without an Error', service, 'Text', [], { error: 'plain' }],
  ];
  for (const [what, s, method, args, want] of cases) {
    assert.deepEqual(await callMethod(s, method, ...args), want, what);
  }
});

test('a call by service name goes through the page runtime', async () => {
  const saved = globalThis.orlune;
  globalThis.orlune = { services: { UtilService: { GetVersion: async () => '1.2.3' } } };
  try {
    assert.deepEqual(await callService('UtilService', 'GetVersion'), { value: '1.2.3' });
    assert.deepEqual(await callService('Nothing', 'GetVersion'), { missing: true });
  } finally {
    globalThis.orlune = saved;
  }
});
