// The "Resource Overview" card: six counts that follow every load-status event and are
// asked for again every 30 s while the page is shown.
import { useEffect, useState } from 'react';
import { boundService, shellEvents } from '../../kit/services.js';
import { pollWhileShown } from '../../kit/whileShown.js';
import { LOADING, POLL_MS, ROWS, cellsFromProgress, localFlowsText, progressOfEvent } from './counts.js';

function useCounts() {
  const [cells, setCells] = useState(() => Object.fromEntries(ROWS.map((r) => [r.key, LOADING])));
  // Until the counts asked for at load have come (or failed).
  const [busy, setBusy] = useState(true);
  useEffect(() => {
    let live = true;
    const apply = (progress) => {
      const next = cellsFromProgress(progress);
      if (live && Object.keys(next).length) setCells((c) => ({ ...c, ...next }));
    };
    const genes = () => boundService('GeneService');
    const registryCounts = async () => {
      try {
        const s = genes();
        if (s) apply(await s.GetRegistryCounts());
      } catch (e) {
        console.warn('[dashboard] registry counts failed:', e && e.message);
      }
    };
    const localFlows = async () => {
      if (live) setCells((c) => ({ ...c, localFlows: LOADING }));
      const text = await localFlowsText(boundService('RunFlowsService'));
      if (live) setCells((c) => ({ ...c, localFlows: text }));
    };

    const events = shellEvents();
    const onStatus = (event) => apply(progressOfEvent(event));
    if (events) events.on('genes.load-status', onStatus);
    localFlows();
    (async () => {
      try {
        const s = genes();
        if (s) apply((await s.GetInitialLoadStatus())?.progress);
      } catch (e) {
        console.warn('[dashboard] load status failed:', e && e.message);
      }
      await registryCounts();
      if (live) setBusy(false);
    })();
    const endPoll = pollWhileShown(() => {
      registryCounts();
      localFlows();
    }, POLL_MS);
    return () => {
      live = false;
      endPoll();
      if (events && typeof events.off === 'function') events.off('genes.load-status', onStatus);
    };
  }, []);
  return [cells, busy];
}

export function ResourceOverview() {
  const [cells, busy] = useCounts();
  return (
    <section className="or-card or-overview" aria-labelledby="or-overview-title"
             aria-busy={busy ? 'true' : 'false'}>
      <h2 id="or-overview-title">Resource Overview</h2>
      <table>
        <tbody>
          {ROWS.map((r) => (
            <tr key={r.key}>
              <th scope="row">{r.label}</th>
              <td data-count={r.key}>{cells[r.key]}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
