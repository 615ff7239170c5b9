import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { MAX_ENTRIES, setupHealthPage } from '../src/pages/health.js';
import { DASHBOARD, LEAVE_DELAY_MS, setupLoadingPage } from '../src/pages/loading.js';
import { FakeDocument, FakeElement, FakeRuntime } from './fake-dom.mjs';

function loadingPage(runtime) {
  const doc = new FakeDocument();
  const log = new FakeElement('div');
  const time = new FakeElement('span');
  doc.byId.set('time', time);
  const navigations = [];
  const timers = [];
  const warnings = [];
  setupLoadingPage({
    runtime,
    log,
    doc,
    navigate: (url) => navigations.push(url),
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
    console: { warn: (...a) => warnings.push(a.join(' ')) },
  });
  return { doc, log, time, navigations, timers, warnings };
}

describe('loading page', () => {
  test('shows each log line, then stores that loading is done and leaves after ready', async () => {
    const rt = new FakeRuntime();
    const page = loadingPage(rt);
    for (const line of ['one', 'two', 'three', 'four', 'five']) await rt.emit('log', line);
    await rt.emit('log', null);
    await rt.emit('time', 'Mon, 02 Jan 2006 15:04:05 UTC');
    assert.deepEqual(
      page.log.children.map((c) => c.textContent),
      ['one', 'two', 'three', 'four', 'five', 'log'],
    );
    assert.equal(page.log.scrollTop, page.log.scrollHeight);
    assert.equal(page.time.textContent, 'Mon, 02 Jan 2006 15:04:05 UTC');

    await rt.emit('ready', true);
    assert.deepEqual(rt.calls, [['UtilService', 'SetUIState', 'local', 'orlune_loading_done', '1']]);
    assert.deepEqual(page.navigations, []);
    assert.equal(page.timers.length, 1);
    assert.equal(page.timers[0].ms, LEAVE_DELAY_MS);
    page.timers[0].fn();
    assert.deepEqual(page.navigations, [DASHBOARD]);
  });

  test('a click leaves at once, and the later ready does not navigate again', async () => {
    const rt = new FakeRuntime();
    const page = loadingPage(rt);
    assert.ok(page.doc.listeners.some((l) => l.type === 'click' && l.capture === true));
    page.doc.dispatch('click');
    assert.deepEqual(page.navigations, [DASHBOARD]);
    await rt.emit('ready', true);
    page.timers.forEach((t) => t.fn());
    page.doc.dispatch('click');
    assert.deepEqual(page.navigations, [DASHBOARD]);
  });

  test('a missing UI-state service does not keep the page from leaving', async () => {
    const rt = new FakeRuntime(async () => {
      throw new Error('no bound method UtilService.SetUIState');
    });
    const page = loadingPage(rt);
    await rt.emit('ready', true);
    page.timers.forEach((t) => t.fn());
    assert.deepEqual(page.navigations, [DASHBOARD]);
    assert.match(page.warnings[0], /no bound method/);
  });
});

describe('health page', () => {
  test('keeps the newest entries first, at most MAX_ENTRIES', async () => {
    const rt = new FakeRuntime();
    const list = new FakeElement('ul');
    setupHealthPage({ runtime: rt, list, doc: new FakeDocument(), setInterval: () => assert.fail(), now: () => new Date() });
    for (let i = 0; i < MAX_ENTRIES + 5; i++) {
      await rt.emit('health', { check: `c${i}`, status: i % 2 ? 'ok' : 'fail', message: `m${i}`, time: `t${i}` });
    }
    assert.equal(list.children.length, MAX_ENTRIES);
    assert.equal(list.firstChild.children[0].textContent, `c${MAX_ENTRIES + 4}`);
    assert.equal(list.lastChild.children[0].textContent, 'c5');
    const [name, status, message, time] = list.firstChild.children;
    assert.deepEqual([name.textContent, status.textContent, message.textContent, time.textContent], [
      `c${MAX_ENTRIES + 4}`, 'fail', `m${MAX_ENTRIES + 4}`, `t${MAX_ENTRIES + 4}`,
    ]);
    assert.match(status.className, /status-fail/);
  });

  test('statuses become class names without letting markup through', async () => {
    const rt = new FakeRuntime();
    const list = new FakeElement('ul');
    setupHealthPage({ runtime: rt, list, doc: new FakeDocument(), setInterval: () => {}, now: () => new Date() });
    await rt.emit('health', { check: '<b>x</b>', status: 'skipped', message: 'cannot run: <i>', time: '' });
    await rt.emit('health', { check: 'y', status: '"><script>', message: '', time: '' });
    const [first, second] = list.children;
    assert.equal(second.children[1].className, 'health-status status-skipped');
    assert.equal(second.children[0].textContent, '<b>x</b>');
    assert.equal(first.children[1].className, 'health-status status-script');
  });

  test('without the application it shows marked simulated entries', () => {
    const list = new FakeElement('ul');
    const intervals = [];
    setupHealthPage({
      runtime: null,
      list,
      doc: new FakeDocument(),
      setInterval: (fn, ms) => intervals.push({ fn, ms }),
      now: () => new Date(2024, 0, 2, 3, 4, 5),
    });
    assert.equal(intervals.length, 1);
    assert.equal(intervals[0].ms, 1200);
    intervals[0].fn();
    const [name, status, message] = list.firstChild.children;
    assert.deepEqual([name.textContent, status.textContent, message.textContent], ['Sim', 'ok', 'Simulated']);
  });
});
