// Closes an open panel the way a person expects a pop-up to close: a press outside it, or
// Escape anywhere in the page. `close` hears which: 'outside' or 'escape'.
import { useEffect, useRef } from 'react';

export function useDismiss(open, root, close) {
  // The latest close without re-adding the listeners on every render.
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return undefined;
    const outside = (e) => {
      if (root.current && !root.current.contains(e.target)) latest.current('outside');
    };
    const escape = (e) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      latest.current('escape');
    };
    document.addEventListener('mousedown', outside);
    document.addEventListener('keydown', escape, true);
    return () => {
      document.removeEventListener('mousedown', outside);
      document.removeEventListener('keydown', escape, true);
    };
  }, [open, root]);
}
