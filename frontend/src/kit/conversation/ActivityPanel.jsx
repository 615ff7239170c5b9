// What the flow did, line by line: the recorded history first, then each live line as
// its event arrives. The service escapes every value it puts into a line.
import { useCallback, useEffect, useRef, useState } from 'react';
import { shellEvents } from '../services.js';
import { activityLine, mergeActivity } from './activity.js';

// `loadHistory()` answers the recorded lines (or null); `event` names the live event.
export function useActivityFeed(loadHistory, event) {
  const [lines, setLines] = useState([]);
  useEffect(() => {
    let live = true;
    let early = [];
    let loaded = false;
    const onLine = (data) => {
      const line = activityLine(data);
      if (!line) return;
      if (!loaded) early.push(line);
      else setLines((all) => [...all, line]);
    };
    const events = shellEvents();
    if (events) events.on(event, onLine);
    Promise.resolve(loadHistory()).then((history) => {
      if (!live) return;
      loaded = true;
      setLines(mergeActivity(Array.isArray(history) ? history : [], early));
      early = [];
    });
    return () => {
      live = false;
      if (events && typeof events.off === 'function') events.off(event, onLine);
    };
    // The feed is read once per page; the loader's identity does not matter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [event]);
  const clear = useCallback(() => setLines([]), []);
  return [lines, clear];
}

export function ActivityPanel({ lines, onClear, title = 'Activity' }) {
  const end = useRef(null);
  useEffect(() => {
    if (end.current && typeof end.current.scrollIntoView === 'function')
      end.current.scrollIntoView({ block: 'nearest' });
  }, [lines.length]);
  return (
    <section className="or-conv-activity" aria-label={title}>
      <div className="or-conv-activity-head">
        <h2>{title}</h2>
        {onClear ? (
          <button type="button" className="or-button or-button-secondary" data-role="clear-activity"
                  onClick={onClear} disabled={lines.length === 0}>
            Clear
          </button>
        ) : null}
      </div>
      <ol className="or-conv-activity-lines">
        {lines.length === 0 ? <li className="or-muted or-conv-activity-none">No activity yet.</li> : null}
        {lines.map((line, i) => (
          <li key={i} className={`or-conv-activity-line or-activity ${line.extraClass}`.trim()}
              data-timestamp={line.timestamp} dangerouslySetInnerHTML={{ __html: line.html }} />
        ))}
        <li ref={end} aria-hidden="true" className="or-conv-end" />
      </ol>
    </section>
  );
}
