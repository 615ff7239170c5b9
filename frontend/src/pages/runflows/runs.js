// The logic of the Run Flows page that needs no page: run states, log entries from the
// service's events, and merging a log read back with the events that came meanwhile.

// What a run's row says.
export function runState(run) {
  if (!run || !run.done) return 'Running';
  if (run.error) return 'Failed';
  return run.stopped ? 'Stopped' : 'Done';
}

// A log entry as GetRunLog gives it, from a "runflows.log" event.
export function entryOfEvent(event) {
  const entry = { time: event.time, kind: event.kind };
  if (event.html) entry.html = event.html;
  if (event.text) entry.text = event.text;
  return entry;
}

const sameEntry = (a, b) =>
  a.time === b.time && a.kind === b.kind && (a.html || '') === (b.html || '') &&
  (a.text || '') === (b.text || '');

// The log read back, then the entries that arrived as events while it was read and are
// not in it already.
export function mergeLog(readBack, arrived) {
  const out = Array.isArray(readBack) ? [...readBack] : [];
  for (const entry of arrived || []) {
    if (!out.some((e) => sameEntry(e, entry))) out.push(entry);
  }
  return out;
}

// Only activity lines are the service's HTML; every other entry is text.
export function isMarkup(entry) {
  return entry.kind === 'activity' && typeof entry.html === 'string';
}

// The flows of both lists, local first.
export function catalogue(local, gene) {
  return [
    ...(Array.isArray(local) ? local : []).map((f) => ({ ...f, source: 'local' })),
    ...(Array.isArray(gene) ? gene : []).map((f) => ({ ...f, source: 'gene' })),
  ];
}
