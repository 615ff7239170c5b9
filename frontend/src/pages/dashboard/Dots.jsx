// The drifting dots behind the main area: decoration only (see drift.js for how they move).
// They drift only while a person can see them: in a window that is shown and has the focus.
import { useEffect, useRef, useState } from 'react';
import { whileShown } from '../../kit/whileShown.js';
import { TICK_MS, moveDots, placeDots } from './drift.js';

const COUNT = 45;
const BRIGHT_SHARE = 0.18;
const RESIZE_SETTLE_MS = 200;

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
    const tick = () => {
      moveDots(dots, shown, performance.now() / 1000, (i, x, y) => {
        const span = spans.current[i];
        if (span) span.style.transform = `translate(${x}px, ${y}px)`;
      });
    };
    return whileShown(() => {
      tick();
      const interval = setInterval(tick, TICK_MS);
      return () => clearInterval(interval);
    }, { focused: true });
  }, [dots]);
  return (
    <div className="or-dots" aria-hidden="true">
      {dots.map((d, i) => (
        <span key={i} ref={(el) => { spans.current[i] = el; }}
              className={d.bright ? 'or-dot or-dot-bright' : 'or-dot'}
              style={{ left: d.left, top: d.top }} />
      ))}
    </div>
  );
}
