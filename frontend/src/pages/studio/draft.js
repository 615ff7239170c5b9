// The text a field shows while a person types: held by the field and handed to the canvas a
// moment after the last key (and at once when the field is left), so that each key costs
// one small render instead of a canvas update and a service call.
import { useEffect, useRef, useState } from 'react';

export const DRAFT_DELAY_MS = 200;

export function useDraft(value, commit) {
  const [text, setText] = useState(value);
  const pending = useRef(null);
  const latest = useRef(commit);
  latest.current = commit;
  const flush = () => {
    if (!pending.current) return;
    clearTimeout(pending.current.timer);
    const { next } = pending.current;
    pending.current = null;
    latest.current(next);
  };
  // A value changed from elsewhere (another open, an undo) shows unless a draft is pending.
  useEffect(() => {
    if (!pending.current) setText(value);
  }, [value]);
  useEffect(() => flush, []);
  const change = (next) => {
    setText(next);
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = { next, timer: setTimeout(flush, DRAFT_DELAY_MS) };
  };
  return { text, change, flush };
}
