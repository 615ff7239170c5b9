import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  describeRule,
  emptyForm,
  flowName,
  formOfSchedule,
  scheduleOfForm,
  scheduledPaths,
  sortedSchedules,
  toggled,
} from '../src/pages/scheduler/schedules.js';
import { sessionEvent } from '../src/pages/interactive/session.js';

const stored = {
  id: 'a1',
  flowPath: '/flows/greeting.orlune.gene.flow',
  rule: { type: 'weekly', time: '07:45', dayOfWeek: 1, startDate: '2025-03-01', timezone: 'Europe/Berlin' },
  startPrompt: 'Ada',
  maxRuntimeSecs: 600,
  maxConcurrent: 2,
  enabled: true,
  createdAt: '2025-03-01T10:00:00Z',
  updatedAt: '2025-03-02T10:00:00Z',
  lastRunAt: '2025-03-03T06:45:00Z',
  nextRunAt: '2025-03-10T07:45:00+01:00',
};

describe('scheduler page logic', () => {
  test('a stored schedule edited and saved keeps what the form does not show', () => {
    const form = formOfSchedule(stored);
    assert.equal(form.dayOfWeek, '1');
    assert.equal(form.maxRuntimeSecs, '600');
    const saved = scheduleOfForm({ ...form, startPrompt: 'Grace' }, stored.flowPath, stored);
    const { nextRunAt, ...kept } = stored;
    assert.ok(nextRunAt);
    assert.deepEqual(saved, { ...kept, startPrompt: 'Grace' });

    // Members of a later version, in the record and in its rule, survive an edit; a rule
    // type's day field still goes with a type that does not read it.
    const later = { ...stored, owner: { name: 'Ada' }, rule: { ...stored.rule, jitterSecs: 30 } };
    const daily = scheduleOfForm({ ...formOfSchedule(later), type: 'daily' }, later.flowPath, later);
    assert.deepEqual(daily.owner, { name: 'Ada' });
    assert.deepEqual(daily.rule, {
      jitterSecs: 30, type: 'daily', time: '07:45', startDate: '2025-03-01', timezone: 'Europe/Berlin',
    });
    const other = scheduleOfForm({ ...formOfSchedule(later), id: 'new' }, later.flowPath, later);
    assert.equal(other.rule.jitterSecs, undefined);
  });

  test('a new schedule sends only the day field its rule reads, and sane numbers', () => {
    const cases = [
      [{ type: 'daily' }, { type: 'daily', time: '09:00', timezone: 'UTC' }],
      [{ type: 'weekly', dayOfWeek: '0' }, { type: 'weekly', time: '09:00', dayOfWeek: 0, timezone: 'UTC' }],
      [{ type: 'monthly', dayOfMonth: '31', endDate: '2025-12-31' },
        { type: 'monthly', time: '09:00', dayOfMonth: 31, endDate: '2025-12-31', timezone: 'UTC' }],
      [{ type: 'once', startDate: '2025-04-01', time: '18:30', timezone: ' ' },
        { type: 'once', time: '18:30', startDate: '2025-04-01' }],
    ];
    for (const [change, rule] of cases) {
      const out = scheduleOfForm({ ...emptyForm('UTC'), ...change }, '/f', undefined);
      assert.deepEqual(out.rule, rule, JSON.stringify(change));
      assert.equal(out.id, '');
      assert.equal(out.flowPath, '/f');
    }
    const odd = scheduleOfForm({ ...emptyForm('UTC'), maxRuntimeSecs: '-5', maxConcurrent: 'x' }, '/f');
    assert.equal(odd.maxRuntimeSecs, 0);
    assert.equal(odd.maxConcurrent, 1);
  });

  test('pause and resume send the whole schedule back with enabled inverted', () => {
    assert.deepEqual(toggled(stored), { ...stored, enabled: false });
    assert.deepEqual(toggled(toggled(stored)), stored);
  });

  test('rules in words', () => {
    const cases = [
      [stored.rule, 'Weekly on Monday at 07:45 (Europe/Berlin), from 2025-03-01'],
      [{ type: 'weekly', dayOfWeek: 7, time: '09:00' }, 'Weekly on Sunday at 09:00 (UTC)'],
      [{ type: 'monthly', dayOfMonth: 40, time: '09:00', endDate: '2025-12-31' },
        'Monthly on day 31 at 09:00 (UTC) until 2025-12-31'],
      [{ type: ' Once ', startDate: '2025-04-01', time: '18:30' }, 'Once on 2025-04-01 at 18:30 (UTC)'],
      [{ type: 'weekdays', time: '08:00', timezone: 'America/New_York' },
        'Weekdays at 08:00 (America/New_York)'],
    ];
    for (const [rule, words] of cases) assert.equal(describeRule(rule), words);
  });

  test('flow names, order, marks and session events', () => {
    assert.equal(flowName('/a/b/Greeting.orlune.gene.flow'), 'Greeting');
    assert.equal(flowName('gene: hello '), 'hello');
    const list = [
      { id: '2', flowPath: '/z.orlune.gene.flow', nextRunAt: '1' },
      { id: '1', flowPath: '/a.orlune.gene.flow', nextRunAt: '2' },
      { id: '0', flowPath: '/a.orlune.gene.flow', nextRunAt: '1' },
    ];
    assert.deepEqual(sortedSchedules(list).map((s) => s.id), ['0', '1', '2']);
    assert.deepEqual([...scheduledPaths(list)].sort(), ['/a.orlune.gene.flow', '/z.orlune.gene.flow']);
    assert.deepEqual(sortedSchedules(null), []);
    assert.equal(sessionEvent('status', 'abc'), 'interactive.status.abc');
  });
});
