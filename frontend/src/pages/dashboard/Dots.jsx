// The drifting dots behind the main area: decoration only (see drift.js for how they move).
// They drift only while a person is there to see them: in a window that is shown, has the
// focus and was used (or focused) in the last DRIFT_MS; then they rest where they are.
import { useEffect, useRef, useState } from 'react';
import { whileActive } from '../../kit/whileShown.js';
import { DRIFT_MS, TICK_MS, driftClock, moveDots, offsetAt, placeDots } from './drift.js';

const COUNT = 45;
const BRIGHT_SHARE = 0.18;
const RESIZE_SETTLE_MS = 200;

// Where a dot stands before it first drifts (the drift's time 0).
const at = (dot) => {
  const [x, y] = offsetAt(dot, 0);
  return `translate(${x}px, ${y}px)`;
};

export function Dots() {
  const [dots, setDots] = useState(() => placeDots(COUNT, BRIGHT_SHARE));
  const spans = useRef([]);
  useEffect(() => {
    let timer = null;
    const onResize = () => {
      clearTimeout(timer);
      timer = setTimeout(() => setDots(placeDots(COUNT, BRIGHT_SHARE)), RESIZE_SETTLE_MS);
    };
    window.addEventListener('resize', onResize);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('resize', onResize);
    };
  }, []);
  useEffect(() => {
    const shown = [];
    const clock = driftClock(() => performance.now() / 1000);
    const tick = () => {
      moveDots(dots, shown, clock.seconds(), (i, x, y) => {
        const span = spans.current[i];
        if (span) span.style.transform = `translate(${x}px, ${y}px)`;
      });
    };
    return whileActive(() => {
      clock.start();
      tick();
      const interval = setInterval(tick, TICK_MS);
      return () => {
        clearInterval(interval);
        clock.stop();
      };
    }, DRIFT_MS);
  }, [dots]);
  return (
    <div className="or-dots" aria-hidden="true">
      {dots.map((d, i) => (
        <span key={i} ref={(el) => { spans.current[i] = el; }}
              className={d.bright ? 'or-dot or-dot-bright' : 'or-dot'}
              style={{ left: d.left, top: d.top, transform: at(d) }} />
      ))}
    </div>
  );
}
