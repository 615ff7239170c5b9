// The page-side view-state store against a fake UtilService with the real store's rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createStore } from '../src/kit/uiStateStore.js';

function fakeUtil() {
  const rows = { local: new Map(), session: new Map() };
  const calls = [];
  const scope = (s) => (String(s).trim().toLowerCase() === 'session' ? 'session' : 'local');
  return {
    rows,
    calls,
    async ListUIState(s) {
      calls.push(['ListUIState', s]);
      return Object.fromEntries(rows[scope(s)]);
    },
    async SetUIState(s, k, v) {
      calls.push(['SetUIState', s, k, v]);
      rows[scope(s)].set(k, v);
    },
    async GetUIState(s, k) {
      calls.push(['GetUIState', s, k]);
      const m = rows[scope(s)];
      return m.has(k) ? { found: true, value: m.get(k) } : { found: false, value: '' };
    },
    async DeleteUIState(s, k) {
      rows[scope(s)].delete(k);
    },
    async ConsumeUIState(s, k) {
      const m = rows[scope(s)];
      const found = m.has(k);
      const value = found ? m.get(k) : '';
      m.delete(k);
      return { found, value };
    },
  };
}

test('writes reach the cache and the store; keys are trimmed, empty ones ignored', async () => {
  const util = fakeUtil();
  util.rows.local.set('kept', 'from before');
  const store = createStore(() => util);
  await store.setLocal(' theme ', 42);
  await store.setLocal('  ', 'ignored');
  await store.setLocal('none', undefined);
  assert.equal(util.rows.local.get('theme'), '42');
  assert.equal(util.rows.local.get('none'), '');
  assert.equal(util.rows.local.size, 3);
  assert.equal(store.getCachedLocal('theme'), '42');
  assert.equal(store.getCachedLocal('kept'), 'from before'); // hydrated once
  await store.setLocal('again', 'x');
  assert.equal(util.calls.filter((c) => c[0] === 'ListUIState').length, 1);
});

test('JSON reads fall back on missing, empty and unreadable values', async () => {
  const util = fakeUtil();
  const store = createStore(() => util);
  await store.setLocalJSON('panel', { open: true });
  util.rows.local.set('broken', '{not json');
  assert.deepEqual(await store.getLocalJSON('panel', null), { open: true });
  assert.equal(await store.getLocalJSON('broken', 'fallback'), 'fallback');
  assert.equal(await store.getLocalJSON('missing', 7), 7);
  assert.equal(store.getCachedLocalJSON('never-read', 'fb'), 'fb');
});

test('a consumed session value is handed out once', async () => {
  const util = fakeUtil();
  const store = createStore(() => util);
  await store.setSession('orlune:workbenchEntry', 'dashboard');
  assert.equal(await store.consumeSession('orlune:workbenchEntry'), 'dashboard');
  assert.equal(await store.consumeSession('orlune:workbenchEntry'), null);
  assert.equal(util.rows.session.size, 0);
});

test('without the service the page cache alone serves, and the lookup is tried again', async () => {
  let util = null;
  const store = createStore(() => util);
  await store.setLocal('k', 'page only');
  assert.equal(await store.getLocal('k'), 'page only');
  await store.setSession('s', 'v');
  assert.equal(await store.consumeSession('s'), 'v');
  assert.equal(await store.consumeSession('s'), null);
  // Another page's store does not see it.
  assert.equal(await createStore(() => null).getLocal('k'), null);
  util = fakeUtil();
  await store.setLocal('later', '1');
  assert.equal(util.rows.local.get('later'), '1');
});

test('a failing service is logged, never thrown', async () => {
  const util = fakeUtil();
  util.SetUIState = async () => {
    throw new Error('store down');
  };
  const warnings = [];
  const warn = console.warn;
  console.warn = (...a) => warnings.push(a.join(' '));
  try {
    const store = createStore(() => util);
    await store.setLocal('k', 'v');
    assert.equal(store.getCachedLocal('k'), 'v');
  } finally {
    console.warn = warn;
  }
  assert.ok(warnings.some((w) => w.includes('store down')));
});
