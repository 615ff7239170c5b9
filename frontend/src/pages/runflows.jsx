// The Run Flows page: the flow files of the flows folder and the flows of the loaded
// genes (those with schedules marked), the details of one, running it with an input, in an
// interactive window or on a schedule, the runs of this process and the live log of the one
// chosen, and the open interactive sessions.
import { useCallback, useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { CutOffMark } from '../kit/CutOffMark.jsx';
import { Header } from '../kit/Header.jsx';
import { setupModalEvents } from '../kit/modalEvents.js';
import { serviceCaller, serviceTry } from '../kit/serviceCalls.js';
import { shellEvents } from '../kit/services.js';
import { toolOfferText } from '../kit/toolOffer.js';
import { Sessions, useScheduledPaths, useSessions } from './runflows/extras.jsx';
import { catalogue, entryOfEvent, isMarkup, mergeLog, runState } from './runflows/runs.js';

// One call of the service; a failure is shown and answers null.
const call = serviceCaller('RunFlowsService', 'The Run Flows service is not available.');
// The same, for failures the page shows in place.
const tryCall = serviceTry('RunFlowsService', 'The Run Flows service is not available.');

function useCatalogue() {
  const [flows, setFlows] = useState(null);
  const refresh = useCallback(async () => {
    const [local, gene] = await Promise.all([call('ListAllFlows'), call('ListGeneFlows')]);
    setFlows(catalogue(local, gene));
  }, []);
  useEffect(() => {
    refresh();
  }, [refresh]);
  return [flows, refresh];
}

// The runs and their logs: every "runflows.log" event lands in the log of its run, and a
// status entry asks for the list again.
function useRuns() {
  const [runs, setRuns] = useState([]);
  const [logs, setLogs] = useState({});
  // Runs whose log is whole here: started while the page listened, or read back.
  const whole = useRef(new Set());
  const reading = useRef(new Map());

  const refreshRuns = useCallback(async () => {
    const listed = await call('ListRuns');
    if (Array.isArray(listed)) setRuns(listed);
  }, []);

  useEffect(() => {
    const events = shellEvents();
    const onLog = (event) => {
      if (!event || !event.runId) return;
      const entry = entryOfEvent(event);
      if (event.kind === 'status' && (event.text || '').startsWith('Started '))
        whole.current.add(event.runId);
      const pending = reading.current.get(event.runId);
      if (pending) pending.push(entry);
      setLogs((all) => ({ ...all, [event.runId]: [...(all[event.runId] || []), entry] }));
      if (event.kind === 'status' || event.kind === 'error') refreshRuns();
    };
    if (events) events.on('runflows.log', onLog);
    refreshRuns();
    return () => {
      if (events && typeof events.off === 'function') events.off('runflows.log', onLog);
    };
  }, [refreshRuns]);

  const readLog = useCallback(async (runId) => {
    if (whole.current.has(runId) || reading.current.has(runId)) return;
    reading.current.set(runId, []);
    const read = await call('GetRunLog', runId);
    const arrived = reading.current.get(runId) || [];
    reading.current.delete(runId);
    if (!Array.isArray(read)) return;
    whole.current.add(runId);
    setLogs((all) => ({ ...all, [runId]: mergeLog(read, arrived) }));
  }, []);

  return { runs, logs, refreshRuns, readLog, markWhole: (id) => whole.current.add(id) };
}

function FlowList({ title, flows, chosen, choose, scheduled }) {
  return (
    <section className="or-rf-list" aria-label={title}>
      <h2>{title}</h2>
      {flows.length === 0 ? <p className="or-muted">None</p> : null}
      <ul>
        {flows.map((f) => (
          <li key={f.path}>
            <button type="button" data-flow-path={f.path} data-source={f.source}
                    aria-pressed={chosen === f.path}
                    className={chosen === f.path ? 'or-rf-flow or-rf-chosen' : 'or-rf-flow'}
                    onClick={() => choose(f.path)}>
              <span className="or-rf-flow-name">{f.name}</span>
              {scheduled.has(f.path) ? (
                <span className="or-rf-scheduled" data-role="scheduled">Scheduled</span>
              ) : null}
              {f.description ? <span className="or-rf-flow-desc">{f.description}</span> : null}
              {!f.allowed && f.blockedReason ? (
                <span className="or-rf-blocked">{f.blockedReason}</span>
              ) : null}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function Details({ path, flow, onStarted, onSession }) {
  const [loaded, setLoaded] = useState(null);
  const [input, setInput] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!path) return;
    let live = true;
    tryCall('GetFlowDetails', path).then((answer) => {
      if (live) setLoaded({ path, details: answer.ok ? answer.value : null, error: answer.error });
    });
    return () => {
      live = false;
    };
  }, [path]);
  // Tagged with their flow: for one render after another flow is chosen, the last flow's
  // details would otherwise show, and "Schedule…" would name that flow.
  const details = loaded && loaded.path === path ? loaded.details : null;
  // A flow that cannot be read shows why, and offers nothing to run.
  const error = loaded && loaded.path === path && !details ? loaded.error || '' : '';
  if (!path) return <p className="or-muted or-rf-hint">Choose a flow to see it and run it.</p>;
  const run = async (e) => {
    e.preventDefault();
    setBusy(true);
    const started = await call('StartFlowFromPathWithInput', path, input);
    setBusy(false);
    if (started && started.runId) onStarted(started.runId);
  };
  const counts = details
    ? [
        ['Blocks', details.blocks],
        ['Connections', details.connections],
        ['Inputs', details.inputBlocks],
        ['Outputs', details.outputBlocks],
        ['Tools', toolOfferText(details.tools)],
      ]
    : [];
  const allowed = flow ? flow.allowed !== false : true;
  const schedule = () =>
    call('OpenSchedulerMonitorForFlow', path, (details && details.name) || (flow && flow.name) || path);
  const interactive = async () => {
    if (await call('OpenInteractiveRun', path)) onSession();
  };
  return (
    <div className="or-rf-details" data-path={path}>
      {details ? (
        <>
          <h2 data-detail="name">{details.name}</h2>
          <p className="or-rf-source">
            <span data-detail="source">{details.sourceLabel}</span>
            {details.version ? <span> · version {details.version}</span> : null}
            <span> · {details.fileName}</span>
          </p>
          {details.description ? <p data-detail="description">{details.description}</p> : null}
          <dl className="or-rf-counts">
            {counts.map(([label, value]) => (
              <div key={label} data-count={label.toLowerCase()}>
                <dt>{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
          {details.providerModels && details.providerModels.length ? (
            <p className="or-rf-models">Models: {details.providerModels.join(', ')}</p>
          ) : null}
        </>
      ) : error ? (
        <p className="or-rf-error" role="alert" data-detail="error">{error}</p>
      ) : (
        <p className="or-muted">Loading...</p>
      )}
      {error ? null : (
        <form className="or-rf-run" onSubmit={run}>
          <label>
            Input
            <textarea name="input" rows={2} value={input} onChange={(e) => setInput(e.target.value)} />
          </label>
          <div className="or-rf-run-buttons">
            <button type="submit" className="or-button" data-action="run" disabled={busy || !allowed}>
              Run
            </button>
            <button type="button" className="or-button or-button-secondary" data-action="interactive"
                    disabled={!allowed} onClick={interactive}>
              Interactive
            </button>
            <button type="button" className="or-button or-button-secondary" data-action="schedule"
                    onClick={schedule}>
              Schedule…
            </button>
          </div>
        </form>
      )}
    </div>
  );
}

function Entry({ entry }) {
  if (isMarkup(entry)) {
    // The service escapes every value it puts into an activity line.
    return (
      <li className="or-rf-entry or-activity" data-kind={entry.kind}
          dangerouslySetInnerHTML={{ __html: entry.html }} />
    );
  }
  if (entry.kind === 'cutoff') {
    // The words of an answer that was under way when the run was stopped.
    return (
      <li className="or-rf-entry" data-kind={entry.kind}>
        <span data-role="cut-text">{entry.text || ''}</span>
        <CutOffMark />
      </li>
    );
  }
  return (
    <li className="or-rf-entry" data-kind={entry.kind}>
      {entry.text || entry.html || ''}
    </li>
  );
}

function RunLog({ run, entries }) {
  const end = useRef(null);
  useEffect(() => {
    if (end.current && typeof end.current.scrollIntoView === 'function')
      end.current.scrollIntoView({ block: 'nearest' });
  }, [entries.length]);
  if (!run) return <p className="or-muted or-rf-hint">Choose a run to see its log.</p>;
  return (
    <div className="or-rf-logview" data-run-id={run.runId}>
      <div className="or-rf-loghead">
        <h2>{run.name}</h2>
        <span className="or-rf-state" data-state={runState(run)}>{runState(run)}</span>
        {!run.done ? (
          <button type="button" className="or-button or-button-danger" data-action="stop"
                  onClick={() => call('StopRun', run.runId)}>
            Stop
          </button>
        ) : null}
      </div>
      {run.error ? <p className="or-rf-error">{run.error}</p> : null}
      <ol className="or-rf-log">
        {entries.map((entry, i) => (
          <Entry entry={entry} key={i} />
        ))}
        <li ref={end} aria-hidden="true" className="or-rf-end" />
      </ol>
    </div>
  );
}

function RunFlowsPage() {
  const [flows] = useCatalogue();
  const [chosenFlow, setChosenFlow] = useState('');
  const [chosenRun, setChosenRun] = useState('');
  const { runs, logs, refreshRuns, readLog, markWhole } = useRuns();
  const scheduled = useScheduledPaths(call);
  const [sessions, refreshSessions] = useSessions(call);
  const all = flows || [];
  const run = runs.find((r) => r.runId === chosenRun);

  const chooseRun = (runId) => {
    setChosenRun(runId);
    readLog(runId);
  };
  const onStarted = (runId) => {
    markWhole(runId);
    setChosenRun(runId);
    refreshRuns();
  };

  return (
    <>
      <Header title="Run Flows" />
      <main className="or-runflows">
        <aside className="or-card or-rf-catalogue">
          {flows === null ? <p className="or-muted">Loading...</p> : null}
          <FlowList title="Local flows" flows={all.filter((f) => f.source === 'local')}
                    chosen={chosenFlow} choose={setChosenFlow} scheduled={scheduled} />
          <FlowList title="Gene flows" flows={all.filter((f) => f.source === 'gene')}
                    chosen={chosenFlow} choose={setChosenFlow} scheduled={scheduled} />
        </aside>
        <section className="or-card or-rf-panel">
          <Details path={chosenFlow} flow={all.find((f) => f.path === chosenFlow)}
                   onStarted={onStarted} onSession={refreshSessions} />
        </section>
        <section className="or-card or-rf-runs">
          <Sessions sessions={sessions} call={call} />
          <h2>Runs</h2>
          {runs.length === 0 ? <p className="or-muted">No runs yet.</p> : null}
          <ul>
            {runs.map((r) => (
              <li key={r.runId}>
                <button type="button" data-run={r.runId} data-state={runState(r)}
                        aria-pressed={chosenRun === r.runId}
                        className={chosenRun === r.runId ? 'or-rf-run-row or-rf-chosen' : 'or-rf-run-row'}
                        onClick={() => chooseRun(r.runId)}>
                  <span className="or-rf-run-name">{r.name}</span>
                  <span className="or-rf-run-state">{runState(r)}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
        <section className="or-card or-rf-logpanel">
          <RunLog run={run} entries={logs[chosenRun] || []} />
        </section>
      </main>
    </>
  );
}

if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', () => setupModalEvents());
else setupModalEvents();
createRoot(document.getElementById('root')).render(<RunFlowsPage />);
