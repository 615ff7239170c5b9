// Where each drifting dot stands. The dots drift at most a few pixels a second, so the page
// moves them itself a few times a second, by whole pixels, and touches only the dots whose
// pixel changed. An endless CSS animation instead has the engine compose the whole page at
// its full frame rate (a core's worth of drawing with software rendering) for motion that
// mostly stays within one pixel from one frame to the next.

// The drift's corners in pixels; a dot goes round them once a period, easing in and out.
export const CORNERS = [[0, 0], [18, -12], [-8, -24], [-20, 6], [0, 0]];
// Often enough that the fastest dot moves at most one pixel between two moves.
export const TICK_MS = 125;
export const MIN_PERIOD_S = 14 * 1.8;
export const MAX_PERIOD_S = (14 + 18) * 1.8;
// How long the dots drift after the person last did something in the window (or focused it).
// Long enough to see a dot go a good way along a leg; a window left alone then stays still.
export const DRIFT_MS = 20000;

const ease = (t) => t * t * (3 - 2 * t);

// The whole-pixel offset of a dot `seconds` into its drift.
export function offsetAt(dot, seconds) {
  const legs = CORNERS.length - 1;
  const turn = (((seconds + dot.delay) / dot.period) % 1 + 1) % 1;
  const leg = Math.min(Math.floor(turn * legs), legs - 1);
  const t = ease(turn * legs - leg);
  const [x0, y0] = CORNERS[leg];
  const [x1, y1] = CORNERS[leg + 1];
  return [Math.round(x0 + (x1 - x0) * t), Math.round(y0 + (y1 - y0) * t)];
}

// A field of `count` dots at random places, phases and periods.
export function placeDots(count, brightShare, random = Math.random) {
  return Array.from({ length: count }, () => {
    const period = MIN_PERIOD_S + (MAX_PERIOD_S - MIN_PERIOD_S) * random();
    return {
      left: `${random() * 100}%`,
      top: `${random() * 100}%`,
      bright: random() < brightShare,
      period,
      delay: random() * period,
    };
  });
}

// Calls move(index, x, y) for each dot whose pixel differs from `shown` (updated in place).
export function moveDots(dots, shown, seconds, move) {
  dots.forEach((dot, i) => {
    const [x, y] = offsetAt(dot, seconds);
    const last = shown[i];
    if (last && last[0] === x && last[1] === y) return;
    shown[i] = [x, y];
    move(i, x, y);
  });
}

// The drift's time in seconds, which passes only between start() and stop(): dots that rested
// carry on from where they stood instead of jumping to where they would have drifted.
export function driftClock(now) {
  let base = 0;
  let since = null;
  return {
    start() {
      if (since === null) since = now();
    },
    stop() {
      if (since === null) return;
      base += now() - since;
      since = null;
    },
    seconds: () => base + (since === null ? 0 : now() - since),
  };
}
