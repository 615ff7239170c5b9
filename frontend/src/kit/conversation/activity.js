// The activity feed of a running flow as a page shows it: the lines recorded so far, then
// the live ones. Lines that arrive while the history is read are kept once.

const keyOf = (line) => `${line.timestamp ?? ''}\u0000${line.html ?? ''}`;

export function activityLine(value) {
  if (!value || typeof value !== 'object') return null;
  const html = typeof value.html === 'string' ? value.html : '';
  if (!html) return null;
  return { html, timestamp: String(value.timestamp ?? ''), extraClass: value.extraClass || '' };
}

// The history, then the live lines it does not hold already, in arrival order.
export function mergeActivity(history, live) {
  const out = [];
  const seen = new Set();
  for (const line of [...(history || []), ...(live || [])].map(activityLine)) {
    if (!line || seen.has(keyOf(line))) continue;
    seen.add(keyOf(line));
    out.push(line);
  }
  return out;
}
