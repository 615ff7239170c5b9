// The journal monitor: one journal, read-only, newest entries first, loaded again each
// time the application reports that its file changed.
import { useCallback, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { orderJournalText } from '../kit/journalOrder.js';
import { readNewestPart, readOlderPart } from '../kit/journalParts.js';
import { OlderEntries } from '../kit/OlderEntries.jsx';
import { setupModalEvents } from '../kit/modalEvents.js';
import { boundService, shellEvents } from '../kit/services.js';
import { MarkdownView } from '../kit/MarkdownView.jsx';

const UPDATED_MS = 1500;

function MonitorPage({ name }) {
  const [content, setContent] = useState({ state: 'loading' });
  const [updated, setUpdated] = useState(false);

  const load = useCallback(async () => {
    const s = boundService('JournalService');
    if (!s) {
      setContent({ state: 'error', message: 'Service unavailable' });
      return;
    }
    try {
      setContent({ state: 'ready', ...(await readNewestPart(s, name)) });
    } catch (e) {
      setContent({ state: 'error', message: `Failed to load: ${e && e.message}` });
    }
  }, [name]);

  const more = async () => {
    try {
      const shown = await readOlderPart(boundService('JournalService'), name, content);
      setContent({ state: 'ready', ...shown });
    } catch (e) {
      setContent({ state: 'error', message: `Failed to load: ${e && e.message}` });
    }
  };

  useEffect(() => {
    if (!name) return undefined;
    document.title = `Journal monitor: ${name}`;
    load();
    const events = shellEvents();
    if (!events) return undefined;
    let timer;
    const off = events.on(`journal.monitor.changed.${name}`, () => {
      load();
      setUpdated(true);
      clearTimeout(timer);
      timer = setTimeout(() => setUpdated(false), UPDATED_MS);
    });
    return () => {
      clearTimeout(timer);
      if (typeof off === 'function') off();
    };
  }, [name, load]);

  let body;
  if (!name) body = <p className="or-muted">No journal name specified.</p>;
  else if (content.state === 'loading') body = <p className="or-muted">Loading…</p>;
  else if (content.state === 'error') body = <p className="or-error">{content.message}</p>;
  else {
    const text = content.text === '' && content.start === 0 ? '(empty)' : content.text;
    body = (
      <>
        <MarkdownView text={orderJournalText(text, true)} />
        <OlderEntries start={content.start} onMore={more} />
      </>
    );
  }

  return (
    <>
      <header className="or-header or-monitor-head">
        <div>
          <h1 className="or-header-title" data-role="monitor-title">
            {name ? `Journal monitor: ${name}` : 'Journal Monitor'}
          </h1>
          <p className="or-muted">Live update stream</p>
        </div>
        <span className={updated ? 'or-badge or-badge-updated' : 'or-badge'} data-role="status">
          {updated ? 'Updated' : 'Watching'}
        </span>
      </header>
      <main className="or-monitor">
        <div className="or-journal-content" data-role="content">{body}</div>
      </main>
    </>
  );
}

const name = new URLSearchParams(window.location.search).get('name') || '';
if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', () => setupModalEvents());
else setupModalEvents();
createRoot(document.getElementById('root')).render(<MonitorPage name={name} />);
