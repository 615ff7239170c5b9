// Work that only a person looking at the page needs (a poll, a decoration) runs while the page
// is shown: not while its window is hidden or minimised (the document is hidden then) and,
// for work that asks for it, not while another window has the focus. An app that waits in
// the tray must cost next to nothing.

// Runs `start()` whenever the page becomes shown and the function it returns whenever the
// page stops being shown. Returns the function that ends it all.
// options: { focused: also needs the window's focus, win, doc }
export function whileShown(start, { focused = false, win = window, doc = document } = {}) {
  let stop = null;
  const shown = () =>
    doc.visibilityState !== 'hidden' && (!focused || typeof doc.hasFocus !== 'function' || doc.hasFocus());
  const update = () => {
    if (shown()) {
      if (!stop) stop = start() || (() => {});
    } else if (stop) {
      stop();
      stop = null;
    }
  };
  doc.addEventListener('visibilitychange', update);
  if (focused) {
    win.addEventListener('focus', update);
    win.addEventListener('blur', update);
  }
  update();
  return () => {
    doc.removeEventListener('visibilitychange', update);
    if (focused) {
      win.removeEventListener('focus', update);
      win.removeEventListener('blur', update);
    }
    if (stop) stop();
    stop = null;
  };
}

// Calls `poll()` every `ms` while the page is shown. The caller has just asked once itself;
// a page shown again after a poll was missed asks at once. Returns the function that ends it.
// options: as whileShown, plus { setInterval, clearInterval, now } for tests.
export function pollWhileShown(poll, ms, options = {}) {
  const every = options.setInterval ?? ((fn, t) => setInterval(fn, t));
  const cancel = options.clearInterval ?? ((id) => clearInterval(id));
  const now = options.now ?? (() => Date.now());
  let last = now();
  const run = () => {
    last = now();
    poll();
  };
  return whileShown(() => {
    if (now() - last >= ms) run();
    const timer = every(run, ms);
    return () => cancel(timer);
  }, options);
}

// What a person does in a window that shows they are there.
const ACTIVITY = ['pointermove', 'pointerdown', 'keydown', 'wheel'];

// Runs `start()` while the page is shown, its window has the focus and the person did
// something in it (or gave it the focus) within the last `restMs`; after that it rests until
// the next sign of them. For motion nobody asked for: a window left open in front of an empty
// desk costs nothing. Returns the function that ends it all.
// options: as whileShown, plus { setTimeout, clearTimeout } for tests.
export function whileActive(start, restMs, options = {}) {
  const win = options.win ?? window;
  const later = options.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const cancel = options.clearTimeout ?? ((id) => clearTimeout(id));
  return whileShown(() => {
    let stop = null;
    let timer = null;
    const rest = () => {
      timer = null;
      if (stop) stop();
      stop = null;
    };
    const wake = () => {
      if (!stop) stop = start() || (() => {});
      if (timer !== null) cancel(timer);
      timer = later(rest, restMs);
    };
    for (const name of ACTIVITY) win.addEventListener(name, wake, { passive: true });
    wake();
    return () => {
      for (const name of ACTIVITY) win.removeEventListener(name, wake);
      if (timer !== null) cancel(timer);
      rest();
    };
  }, { ...options, focused: true, win });
}
