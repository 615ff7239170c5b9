// The drifting dots behind the main area: decoration only.
import { useEffect, useState } from 'react';

const COUNT = 45;
const BRIGHT_SHARE = 0.18;
const RESIZE_SETTLE_MS = 200;

function place() {
  return Array.from({ length: COUNT }, () => {
    const period = (14 + 18 * Math.random()) * 1.8;
    return {
      left: `${Math.random() * 100}%`,
      top: `${Math.random() * 100}%`,
      bright: Math.random() < BRIGHT_SHARE,
      duration: `${period.toFixed(2)}s`,
      delay: `${(-Math.random() * period).toFixed(2)}s`,
    };
  });
}

export function Dots() {
  const [dots, setDots] = useState(place);
  useEffect(() => {
    let timer = null;
    const onResize = () => {
      clearTimeout(timer);
      timer = setTimeout(() => setDots(place()), RESIZE_SETTLE_MS);
    };
    window.addEventListener('resize', onResize);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('resize', onResize);
    };
  }, []);
  return (
    <div className="or-dots" aria-hidden="true">
      {dots.map((d, i) => (
        <span key={i} className={d.bright ? 'or-dot or-dot-bright' : 'or-dot'}
              style={{ left: d.left, top: d.top, animationDuration: d.duration,
                       animationDelay: d.delay }} />
      ))}
    </div>
  );
}
