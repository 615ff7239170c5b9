// The scheduler monitor ("Schedule Manager"): every flow schedule and the background runs,
// replaced by each snapshot the application sends every 2 s, and the schedule editor of one
// flow, opened by the address ("?path=") or when the Run Flows page asks for another flow.
import { useCallback, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { setupModalEvents } from '../kit/modalEvents.js';
import { serviceAttempt, serviceCaller } from '../kit/serviceCalls.js';
import { shellEvents } from '../kit/services.js';
import { runState } from './runflows/runs.js';
import { ScheduleEditor } from './scheduler/ScheduleEditor.jsx';
import { describeRule, flowName, shownTime, sortedSchedules, toggled } from './scheduler/schedules.js';

const UNAVAILABLE = 'The Run Flows service is not available.';
const call = serviceCaller('RunFlowsService', UNAVAILABLE);
const attempt = serviceAttempt('RunFlowsService', UNAVAILABLE);
// The address's flow is opened once the first lists are in.
const OPEN_FROM_ADDRESS_MS = 150;

function useSnapshot() {
  const [schedules, setSchedules] = useState([]);
  const [runs, setRuns] = useState([]);
  const [updatedAt, setUpdatedAt] = useState('');
  const refresh = useCallback(async () => {
    const [s, r] = await Promise.all([call('ListFlowSchedules'), call('ListRuns')]);
    if (Array.isArray(s)) setSchedules(s);
    if (Array.isArray(r)) setRuns(r);
  }, []);
  useEffect(() => {
    refresh();
    const events = shellEvents();
    if (!events) return undefined;
    const onUpdate = (p) => {
      if (!p) return;
      if (Array.isArray(p.schedules)) setSchedules(p.schedules);
      if (Array.isArray(p.runs)) setRuns(p.runs);
      setUpdatedAt(p.updatedAt || '');
    };
    events.on('scheduler.monitor.updated', onUpdate);
    return () => {
      if (typeof events.off === 'function') events.off('scheduler.monitor.updated', onUpdate);
    };
  }, [refresh]);
  return { schedules, runs, updatedAt, refresh };
}

function ScheduleRow({ s, onEdit, onChanged }) {
  const setEnabled = async () => {
    await call('SetFlowSchedule', toggled(s));
    onChanged();
  };
  const remove = async () => {
    await call('DeleteFlowSchedule', s.id);
    onChanged();
  };
  return (
    <tr data-schedule={s.id} data-enabled={s.enabled ? 'true' : 'false'}>
      <td>
        <button type="button" className="or-link-button or-sched-flow-link" data-role="edit" onClick={() => onEdit(s.flowPath)}>
          {flowName(s.flowPath)}
        </button>
      </td>
      <td data-role="rule">{describeRule(s.rule)}</td>
      <td data-role="next">{s.enabled ? shownTime(s.nextRunAt) : 'Paused'}</td>
      <td data-role="last">{shownTime(s.lastRunAt) || '—'}</td>
      <td>
        <div className="or-sched-actions">
          <button type="button" className="or-button or-button-secondary" data-role="toggle" onClick={setEnabled}>
            {s.enabled ? 'Pause' : 'Resume'}
          </button>
          <button type="button" className="or-button or-button-danger" data-role="delete" onClick={remove}>
            Delete
          </button>
        </div>
      </td>
    </tr>
  );
}

function RunList({ runs }) {
  if (runs.length === 0) return <p className="or-muted">No runs yet.</p>;
  return (
    <ul className="or-sched-runs">
      {runs.map((r) => (
        <li key={r.runId} data-run={r.runId} data-state={runState(r)}>
          <span className="or-sched-run-name">{r.name}</span>
          <span className="or-sched-run-state">{runState(r)}</span>
          <span className="or-muted">{shownTime(r.started)}</span>
          {r.error ? <span className="or-sched-run-error">{r.error}</span> : null}
        </li>
      ))}
    </ul>
  );
}

function MonitorPage({ initialFlow }) {
  const { schedules, runs, updatedAt, refresh } = useSnapshot();
  const [flow, setFlow] = useState(null);

  useEffect(() => {
    const events = shellEvents();
    const onFocus = (p) => {
      if (p && p.path) setFlow({ path: p.path, name: p.name || flowName(p.path) });
    };
    if (events) events.on('scheduler.monitor.focus-flow', onFocus);
    let timer;
    if (initialFlow) timer = setTimeout(() => setFlow(initialFlow), OPEN_FROM_ADDRESS_MS);
    return () => {
      clearTimeout(timer);
      if (events && typeof events.off === 'function') events.off('scheduler.monitor.focus-flow', onFocus);
    };
  }, [initialFlow]);

  const edit = (path) => setFlow({ path, name: flowName(path) });
  const listed = sortedSchedules(schedules);
  return (
    <>
      <header className="or-header or-sched-head">
        <div>
          <h1 className="or-header-title">Schedule Manager</h1>
          <p className="or-muted" data-role="updated">
            {updatedAt ? `Updated ${shownTime(updatedAt)}` : 'Scheduled flows and background runs'}
          </p>
        </div>
      </header>
      <main className={flow ? 'or-scheduler or-scheduler-editing' : 'or-scheduler'}>
        <section className="or-card or-sched-list" aria-label="Schedules">
          <h2>Schedules</h2>
          {listed.length === 0 ? (
            <p className="or-muted" data-role="no-schedules">No flows are scheduled.</p>
          ) : (
            <table className="or-sched-table">
              <thead>
                <tr>
                  <th>Flow</th>
                  <th>When</th>
                  <th>Next run</th>
                  <th>Last run</th>
                  <th aria-label="Actions" />
                </tr>
              </thead>
              <tbody>
                {listed.map((s) => (
                  <ScheduleRow key={s.id} s={s} onEdit={edit} onChanged={refresh} />
                ))}
              </tbody>
            </table>
          )}
        </section>
        {flow ? (
          <section className="or-card or-sched-editor-card" aria-label="Schedule editor">
            <ScheduleEditor flow={flow} call={call} attempt={attempt} onChanged={refresh} onClose={() => setFlow(null)}
                            version={schedules} />
          </section>
        ) : null}
        <section className="or-card or-sched-runs-card" aria-label="Runs">
          <h2>Runs</h2>
          <RunList runs={runs} />
        </section>
      </main>
    </>
  );
}

const query = new URLSearchParams(window.location.search);
const path = query.get('path') || '';
const initialFlow = path ? { path, name: query.get('name') || flowName(path) } : null;
if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', () => setupModalEvents());
else setupModalEvents();
createRoot(document.getElementById('root')).render(<MonitorPage initialFlow={initialFlow} />);
