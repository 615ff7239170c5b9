import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { cellsFromProgress, countText, localFlowsText } from '../src/pages/dashboard/counts.js';
import {
  CORNERS, MAX_PERIOD_S, MIN_PERIOD_S, TICK_MS, driftClock, moveDots, offsetAt, placeDots,
} from '../src/pages/dashboard/drift.js';
import { runUpdateCheck } from '../src/pages/dashboard/updateCheck.js';

describe('dashboard counts', () => {
  test('nouns take an s unless there is exactly one, and non-numbers set nothing', () => {
    assert.deepEqual([0, 1, 2].map((n) => countText(n, 'tool')), ['0 tools', '1 tool', '2 tools']);
    assert.deepEqual(
      cellsFromProgress({ genes: 1, tools: '7', prompts: null, resources: 0, flows: 2, tasks: 9 }),
      { genes: '1 gene', resources: '0 resources', geneFlows: '2 flows' },
    );
    assert.deepEqual(cellsFromProgress(undefined), {});
    // Tasks are served as tools: the cell names them, so its sum is what MCP clients list.
    assert.deepEqual(cellsFromProgress({ tools: 40, tasks: 3 }).tools, '40 tools + 3 tasks');
    assert.deepEqual(cellsFromProgress({ tools: 40, tasks: 1 }).tools, '40 tools + 1 task');
    assert.deepEqual(cellsFromProgress({ tools: 40, tasks: 0 }).tools, '40 tools');
  });

  test('local flows say why there is no count', async () => {
    const quiet = { warn() {} };
    const cases = [
      [null, 'Unavailable'],
      [{}, 'Unsupported'],
      [{ ListAllFlows: async () => { throw new Error('x'); } }, 'Error'],
      [{ ListAllFlows: async () => [{}, {}] }, '2 flows'],
      [{ ListAllFlows: async () => [{}] }, '1 flow'],
    ];
    for (const [service, text] of cases) assert.equal(await localFlowsText(service, quiet), text);
  });
});

describe('update check', () => {
  function dialogs(confirm = true) {
    const shown = [];
    const record = (kind) => async (message, options) => {
      shown.push({ kind, message, title: options && options.title });
      return kind === 'confirm' ? confirm : true;
    };
    return {
      shown,
      showErrorDialog: record('error'),
      showInfoDialog: record('info'),
      showConfirmDialog: record('confirm'),
    };
  }
  const util = (result, opened = []) => ({
    CheckForUpdates: async () => {
      if (result instanceof Error) throw result;
      return result;
    },
    OpenURLInBrowser: async (u) => opened.push(u),
  });
  const base = { currentVersion: '2.1.0', latestVersion: '2.2.0' };

  test('each answer gets its dialog', async () => {
    const cases = [
      [null, 'error', 'Update check is not available.'],
      [util(new Error('gone')), 'error', 'Failed to check for updates. Please try again later.'],
      [util({ ...base, error: 'boom' }), 'error', 'Error checking for updates:\nboom'],
      [util({ ...base, latestVersion: '2.1.0' }), 'info', 'You are running the latest version (2.1.0).'],
      [util({ ...base, updateAvailable: true }), 'info',
        'Newer version available!\n\nCurrent: 2.1.0\nLatest: 2.2.0'],
    ];
    for (const [service, kind, message] of cases) {
      const d = dialogs();
      await runUpdateCheck(service, d);
      assert.deepEqual(d.shown.map((s) => [s.kind, s.message]), [[kind, message]]);
    }
  });

  test('a build without an update address shows no dialog and answers so', async () => {
    const d = dialogs();
    const answer = await runUpdateCheck(util({ currentVersion: '2.1.0', error: 'update endpoint not configured' }), d);
    assert.equal(answer, 'unconfigured');
    assert.deepEqual(d.shown, []);
  });

  test('a confirmed update opens the download page, a cancelled one nothing', async () => {
    for (const answer of [true, false]) {
      const opened = [];
      const d = dialogs(answer);
      await runUpdateCheck(util({ ...base, updateAvailable: true, downloadPage: 'https://d/' }, opened), d);
      assert.equal(d.shown[0].title, 'Update Available');
      assert.match(d.shown[0].message, /Go to downloads to update\?$/);
      assert.deepEqual(opened, answer ? ['https://d/'] : []);
    }
  });
});

describe('drifting dots', () => {
  test('a dot passes every corner of its drift once a period', () => {
    const dot = { period: 40, delay: 10 };
    const quarter = dot.period / (CORNERS.length - 1);
    CORNERS.forEach((corner, i) => {
      assert.deepEqual(offsetAt(dot, i * quarter - dot.delay), corner);
      assert.deepEqual(offsetAt(dot, i * quarter - dot.delay + 3 * dot.period), corner);
    });
  });

  test('even the fastest dot moves at most one pixel from one tick to the next', () => {
    const dot = { period: MIN_PERIOD_S, delay: 0 };
    for (let ms = 0; ms < MIN_PERIOD_S * 1000; ms += TICK_MS) {
      const [x0, y0] = offsetAt(dot, ms / 1000);
      const [x1, y1] = offsetAt(dot, (ms + TICK_MS) / 1000);
      assert.ok(Math.abs(x1 - x0) <= 1 && Math.abs(y1 - y0) <= 1, `at ${ms} ms`);
    }
  });

  test('only the dots whose pixel changed are moved', () => {
    let seed = 1;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    const dots = placeDots(45, 0.18, random);
    assert.ok(dots.every((d) => d.period >= MIN_PERIOD_S && d.period <= MAX_PERIOD_S));
    const shown = [];
    const moved = (seconds) => {
      const list = [];
      moveDots(dots, shown, seconds, (i, x, y) => list.push([i, x, y]));
      return list;
    };
    assert.equal(moved(5).length, dots.length);
    assert.deepEqual(moved(5), []);
    const later = moved(5 + TICK_MS / 1000);
    assert.ok(later.length < dots.length);
    for (const [i, x, y] of later) assert.deepEqual([x, y], offsetAt(dots[i], 5 + TICK_MS / 1000));
  });

  test('the drift clock stands still while the dots rest, so they carry on from where they stood', () => {
    let now = 100;
    const clock = driftClock(() => now);
    const cases = [
      // step, wall seconds after it, drift seconds then
      ['start', 5, 5],
      ['stop', 60, 5],
      ['stop', 10, 5],
      ['start', 2, 7],
      ['start', 1, 8],
      ['stop', 0, 8],
    ];
    assert.equal(clock.seconds(), 0);
    for (const [step, wait, expected] of cases) {
      clock[step]();
      now += wait;
      assert.equal(clock.seconds(), expected, `${step} then ${wait} s`);
    }
  });
});
