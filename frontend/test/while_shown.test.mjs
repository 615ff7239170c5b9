import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { pollWhileShown, whileShown } from '../src/kit/whileShown.js';

// A window and its document as far as visibility and focus go.
function page({ hidden = false, focus = true } = {}) {
  const listeners = { doc: new Map(), win: new Map() };
  const target = (map) => ({
    addEventListener(name, fn) {
      if (!map.has(name)) map.set(name, new Set());
      map.get(name).add(fn);
    },
    removeEventListener(name, fn) {
      map.get(name)?.delete(fn);
    },
  });
  const state = { hidden, focus };
  const doc = {
    ...target(listeners.doc),
    get visibilityState() { return state.hidden ? 'hidden' : 'visible'; },
    hasFocus: () => state.focus,
  };
  const win = target(listeners.win);
  const fire = (map, name) => [...(map.get(name) ?? [])].forEach((fn) => fn());
  return {
    doc,
    win,
    hide() { state.hidden = true; fire(listeners.doc, 'visibilitychange'); },
    show() { state.hidden = false; fire(listeners.doc, 'visibilitychange'); },
    blur() { state.focus = false; fire(listeners.win, 'blur'); },
    focus() { state.focus = true; fire(listeners.win, 'focus'); },
    listening: () => [...listeners.doc.values(), ...listeners.win.values()].reduce((n, s) => n + s.size, 0),
  };
}

describe('work while the page is shown', () => {
  test('runs only while shown, and focused where it asks', () => {
    const cases = [
      // name, focused?, steps, expected running after each step
      ['shown page', false, [], [true]],
      ['hidden at start', false, [], [false], { hidden: true }],
      ['minimised and back', false, ['hide', 'show'], [true, false, true]],
      ['focus ignored', false, ['blur'], [true, true]],
      ['decoration: blur stops it', true, ['blur', 'focus'], [true, false, true]],
      ['decoration: unfocused at start', true, ['focus', 'hide', 'show'], [false, true, false, true], { focus: false }],
    ];
    for (const [name, focused, steps, expected, start = {}] of cases) {
      const p = page(start);
      let running = false;
      let starts = 0;
      const end = whileShown(() => {
        running = true;
        starts += 1;
        return () => { running = false; };
      }, { focused, win: p.win, doc: p.doc });
      const seen = [running];
      for (const step of steps) {
        p[step]();
        seen.push(running);
      }
      assert.deepEqual(seen, expected, name);
      assert.equal(starts, expected.filter((r, i) => r && !expected[i - 1]).length, `${name}: starts`);
      end();
      assert.equal(running, false, `${name}: ended`);
      assert.equal(p.listening(), 0, `${name}: listeners removed`);
    }
  });

  test('a poll stops while hidden and asks at once when shown after missing one', () => {
    const p = page();
    let clock = 0;
    const timers = new Map();
    let next = 1;
    const options = {
      win: p.win,
      doc: p.doc,
      now: () => clock,
      setInterval: (fn, ms) => { timers.set(next, { fn, ms }); return next++; },
      clearInterval: (id) => timers.delete(id),
    };
    let polls = 0;
    const end = pollWhileShown(() => { polls += 1; }, 30000, options);
    assert.equal(polls, 0, 'the caller asked itself at start');
    assert.equal(timers.size, 1);
    p.hide();
    assert.equal(timers.size, 0, 'no timer while hidden');
    clock = 10000;
    p.show();
    assert.equal(polls, 0, 'shown again before a poll was due');
    p.hide();
    clock = 45000;
    p.show();
    assert.equal(polls, 1, 'a missed poll is made up at once');
    [...timers.values()][0].fn();
    assert.equal(polls, 2);
    end();
    assert.equal(timers.size, 0);
  });
});
