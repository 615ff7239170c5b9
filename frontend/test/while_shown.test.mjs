import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { pollWhileShown, whileActive, whileShown } from '../src/kit/whileShown.js';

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
    act(name = 'pointermove') { fire(listeners.win, name); },
    listening: () => [...listeners.doc.values(), ...listeners.win.values()].reduce((n, s) => n + s.size, 0),
  };
}

// Runs `begin(start)` (which returns the function that ends it) with a piece of work that
// notes whether it runs, takes each step and checks what ran after each one, how often it
// started, and that ending it stops it and leaves no listener behind.
function followSteps(name, p, begin, steps, expected) {
  let running = false;
  let starts = 0;
  const end = begin(() => {
    running = true;
    starts += 1;
    return () => { running = false; };
  });
  const seen = [running];
  for (const step of steps) {
    step();
    seen.push(running);
  }
  assert.deepEqual(seen, expected, name);
  assert.equal(starts, expected.filter((r, i) => r && !expected[i - 1]).length, `${name}: starts`);
  end();
  assert.equal(running, false, `${name}: ended`);
  assert.equal(p.listening(), 0, `${name}: listeners removed`);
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
      followSteps(name, p, (run) => whileShown(run, { focused, win: p.win, doc: p.doc }),
                  steps.map((step) => () => p[step]()), expected);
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

describe('motion while the person is there', () => {
  test('runs after focus or activity, rests after a quiet spell, and never while unseen', () => {
    const REST = 20000;
    const cases = [
      // name, steps, expected running after each step, page at start
      ['focused at load, left alone', ['quiet'], [true, false]],
      ['activity keeps it going', ['half', 'act', 'half', 'half'], [true, true, true, true, false]],
      ['activity wakes it', ['quiet', 'act', 'quiet'], [true, false, true, false]],
      ['each kind of activity', ['quiet', 'key', 'quiet', 'click', 'quiet', 'wheel'],
        [true, false, true, false, true, false, true]],
      ['focus wakes it, blur stops it', ['quiet', 'blur', 'act', 'focus'], [true, false, false, false, true]],
      ['unfocused at load', ['act', 'focus', 'quiet'], [false, false, true, false], { focus: false }],
      ['hidden: activity does nothing', ['hide', 'act', 'show'], [true, false, false, true]],
    ];
    for (const [name, steps, expected, start = {}] of cases) {
      const p = page(start);
      let clock = 0;
      const timers = new Map();
      let next = 1;
      const pass = (ms) => {
        clock += ms;
        for (const [id, t] of [...timers]) {
          if (t.at > clock) continue;
          timers.delete(id);
          t.fn();
        }
      };
      const options = {
        win: p.win,
        doc: p.doc,
        setTimeout: (fn, ms) => { timers.set(next, { fn, at: clock + ms }); return next++; },
        clearTimeout: (id) => timers.delete(id),
      };
      const act = {
        quiet: () => pass(REST),
        half: () => pass(REST / 2),
        act: () => p.act(),
        key: () => p.act('keydown'),
        click: () => p.act('pointerdown'),
        wheel: () => p.act('wheel'),
        blur: () => p.blur(),
        focus: () => p.focus(),
        hide: () => p.hide(),
        show: () => p.show(),
      };
      followSteps(name, p, (run) => whileActive(run, REST, options),
                  steps.map((step) => act[step]), expected);
      assert.equal(timers.size, 0, `${name}: no timer left`);
    }
  });
});
