// What the Run Flows page shows of the scheduler and of interactive sessions: which flows
// have schedules (the monitor's snapshots keep it current), and the open sessions, each
// brought to the front on a click and gone once its window closes.
import { useCallback, useEffect, useState } from 'react';
import { shellEvents } from '../../kit/services.js';
import { scheduledPaths } from '../scheduler/schedules.js';

function useEvent(name, handler) {
  useEffect(() => {
    const events = shellEvents();
    if (!events) return undefined;
    events.on(name, handler);
    return () => {
      if (typeof events.off === 'function') events.off(name, handler);
    };
  }, [name, handler]);
}

// `call(method, ...args)` reaches the Run Flows service.
export function useScheduledPaths(call) {
  const [paths, setPaths] = useState(() => new Set());
  const refresh = useCallback(async () => {
    const listed = await call('ListFlowSchedules');
    if (Array.isArray(listed)) setPaths(scheduledPaths(listed));
  }, [call]);
  useEffect(() => {
    refresh();
  }, [refresh]);
  useEvent(
    'scheduler.monitor.updated',
    useCallback((p) => {
      if (p && Array.isArray(p.schedules)) setPaths(scheduledPaths(p.schedules));
    }, []),
  );
  return paths;
}

export function useSessions(call) {
  const [sessions, setSessions] = useState([]);
  const refresh = useCallback(async () => {
    const listed = await call('InteractiveListSessions');
    if (Array.isArray(listed)) setSessions(listed);
  }, [call]);
  useEffect(() => {
    refresh();
  }, [refresh]);
  useEvent(
    'interactive.closed',
    useCallback((p) => {
      if (p && p.sessionId) setSessions((all) => all.filter((s) => s.sessionId !== p.sessionId));
    }, []),
  );
  return [sessions, refresh];
}

export function Sessions({ sessions, call }) {
  if (sessions.length === 0) return null;
  return (
    <section className="or-rf-sessions" aria-label="Interactive sessions">
      <h2>Interactive sessions</h2>
      <ul>
        {sessions.map((s) => (
          <li key={s.sessionId}>
            <button type="button" className="or-rf-run-row" data-session={s.sessionId}
                    title={s.path} onClick={() => call('InteractiveFocusWindow', s.sessionId)}>
              <span className="or-rf-run-name">{s.name}</span>
              <span className="or-rf-run-state">Open</span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
