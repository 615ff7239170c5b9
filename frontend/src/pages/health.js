// The health page: each "health" event becomes an entry at the top of the list, which
// keeps the newest MAX_ENTRIES. Opened without the application (in a plain browser), it
// shows a clearly marked simulated entry now and then instead.
export const MAX_ENTRIES = 200;
export const SIMULATION_MS = 1200;

function span(doc, className, text) {
  const el = doc.createElement('span');
  el.className = className;
  el.textContent = text;
  return el;
}

export function healthEntry(doc, event) {
  const e = event && typeof event === 'object' ? event : {};
  const status = String(e.status ?? '');
  const li = doc.createElement('li');
  li.className = 'health-entry';
  const name = doc.createElement('strong');
  name.className = 'health-check';
  name.textContent = String(e.check ?? '');
  li.appendChild(name);
  li.appendChild(span(doc, `health-status status-${status.replace(/[^a-z]/g, '') || 'unknown'}`, status));
  li.appendChild(span(doc, 'health-message', String(e.message ?? '')));
  li.appendChild(span(doc, 'health-time', String(e.time ?? '')));
  return li;
}

// env: { runtime, list (the list element), doc, setInterval, now() → Date }
export function setupHealthPage(env) {
  const add = (event) => {
    env.list.insertBefore(healthEntry(env.doc, event), env.list.firstChild);
    while (env.list.children.length > MAX_ENTRIES) env.list.removeChild(env.list.lastChild);
  };
  if (env.runtime) {
    env.runtime.events.on('health', add);
  } else {
    env.setInterval(
      () => add({ check: 'Sim', status: 'ok', message: 'Simulated', time: env.now().toLocaleString() }),
      SIMULATION_MS,
    );
  }
  return { add };
}
