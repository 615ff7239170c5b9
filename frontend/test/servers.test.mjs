import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { actionsOf, newServerArgs, stateText, transportText } from '../src/pages/servers/rows.js';

describe('servers page rows', () => {
  test('what a person may do with each kind of row', () => {
    const cases = [
      [{ Name: 'internal', RunMode: 'internal', IsActive: true }, []],
      [{ Name: ' Internal ', RunMode: 'internal', IsActive: true }, []],
      [{ Name: 'Default', RunMode: 'http', IsActive: true }, ['stop']],
      [{ Name: 'default', RunMode: 'http', IsActive: false }, ['start']],
      [{ Name: 'mine', RunMode: 'sse', IsActive: false }, ['start', 'delete']],
      [{ Name: 'mine', RunMode: 'sse', IsActive: true }, ['stop', 'delete']],
    ];
    for (const [row, actions] of cases) assert.deepEqual(actionsOf(row), actions, row.Name);
  });

  test('transport and state in words', () => {
    assert.equal(transportText({ RunMode: 'sse' }), 'SSE');
    assert.equal(transportText({ RunMode: 'odd' }), 'odd');
    assert.equal(stateText({ IsActive: true, LastError: 'old' }), 'Running');
    assert.equal(stateText({ IsActive: false, LastError: 'port taken' }), 'Stopped: port taken');
  });

  test('blank fields of the form take the defaults and no filters', () => {
    assert.deepEqual(newServerArgs({ name: ' x ', runMode: '', address: '', mountPath: ' ' }), [
      'x', 'http', 'localhost:42600', '/mcp', [], [], [],
    ]);
    assert.deepEqual(newServerArgs({ runMode: 'sse', address: '127.0.0.1:0', mountPath: '/' }), [
      '', 'sse', '127.0.0.1:0', '/', [], [], [],
    ]);
  });
});
