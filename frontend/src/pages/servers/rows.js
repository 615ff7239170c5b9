// How a row of the server list reads: transport and state in words, and what a person may
// do with the server.

const TRANSPORTS = { http: 'Streamable HTTP', sse: 'SSE', internal: 'In process' };

export const isInternal = (row) => String(row.Name).trim().toLowerCase() === 'internal';
export const isDefault = (row) => String(row.Name).toLowerCase() === 'default';

export function transportText(row) {
  return TRANSPORTS[row.RunMode] || row.RunMode || 'unknown';
}

export function stateText(row) {
  if (row.IsActive) return 'Running';
  return row.LastError ? `Stopped: ${row.LastError}` : 'Stopped';
}

// The buttons of a row, in order: none for the in-process link; Stop or Start; Delete,
// except for "Default", which cannot be deleted.
export function actionsOf(row) {
  if (isInternal(row)) return [];
  const actions = [row.IsActive ? 'stop' : 'start'];
  if (!isDefault(row)) actions.push('delete');
  return actions;
}

// What NewMCPServer gets from the form: blanks filled, no filters.
export function newServerArgs(form) {
  const text = (v) => String(v ?? '').trim();
  return [
    text(form.name),
    text(form.runMode) || 'http',
    text(form.address) || 'localhost:42600',
    text(form.mountPath) || '/mcp',
    [],
    [],
    [],
  ];
}
