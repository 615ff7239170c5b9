import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { toolOfferText } from '../src/kit/toolOffer.js';
import { catalogue, entryOfEvent, isMarkup, mergeLog, runState } from '../src/pages/runflows/runs.js';

describe('run flows page logic', () => {
  test('the tools a flow offers, in the words every page uses', () => {
    const cases = [
      [{ everyTool: true, count: 43, names: [] }, 'every tool a model can call (43)'],
      [{ everyTool: true, count: 0, names: [] }, 'every tool a model can call (0)'],
      [{ everyTool: false, count: 2, names: ['Orlune_echo', 'Orlune_time'] }, 'Orlune_echo, Orlune_time (2)'],
      [{ everyTool: false, count: 0, names: [] }, 'none'],
      [{ everyTool: false, count: 1, names: ['internal_a'], missing: ['internal_gone'] }, 'internal_a (1); missing: internal_gone'],
      [{ everyTool: false, count: 0, names: [], missing: [' internal_b '] }, 'none; missing: " internal_b "'],
      [{ everyTool: true, count: 3, names: [], missing: ['x'] }, 'every tool a model can call (3); missing: x'],
      [undefined, ''],
    ];
    for (const [offer, text] of cases) assert.equal(toolOfferText(offer), text, JSON.stringify(offer));
  });

  test('a run in words', () => {
    assert.equal(runState({ done: false }), 'Running');
    assert.equal(runState({ done: true }), 'Done');
    assert.equal(runState({ done: true, error: 'timed out' }), 'Failed');
    assert.equal(runState({ done: true, stopped: true }), 'Stopped');
    assert.equal(runState(undefined), 'Running');
  });

  test('only activity html counts as markup', () => {
    const cases = [
      [{ kind: 'activity', html: '<b>x</b>' }, true],
      [{ kind: 'response', html: '<b>x</b>' }, false],
      [{ kind: 'error', text: '<img src=x onerror=alert(1)>' }, false],
      [{ kind: 'activity', text: 'plain' }, false],
    ];
    for (const [entry, markup] of cases) assert.equal(isMarkup(entry), markup, JSON.stringify(entry));
  });

  test('an event becomes the entry GetRunLog gives', () => {
    assert.deepEqual(
      entryOfEvent({ runId: 'r', name: 'n', path: 'p', time: 't', kind: 'status', text: 'Finished' }),
      { time: 't', kind: 'status', text: 'Finished' },
    );
  });

  test('a log read back keeps its order and takes the events it lacks once', () => {
    const a = { time: '1', kind: 'status', text: 'Started x' };
    const b = { time: '2', kind: 'activity', html: '<i>b</i>' };
    const c = { time: '3', kind: 'status', text: 'Finished' };
    assert.deepEqual(mergeLog([a, b], [b, c]), [a, b, c]);
    assert.deepEqual(mergeLog(null, [c]), [c]);
    assert.deepEqual(mergeLog([a], []), [a]);
  });

  test('local flows come before gene flows', () => {
    const flows = catalogue([{ path: '/f' }], [{ path: 'gene:g' }]);
    assert.deepEqual(flows.map((f) => [f.path, f.source]), [['/f', 'local'], ['gene:g', 'gene']]);
    assert.deepEqual(catalogue(null, undefined), []);
  });
});
