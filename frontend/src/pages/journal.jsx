// The Journal page: the journals agents and people write, one of them shown as Markdown or
// plain text with its entries ordered by time, an entry composer, and live monitor windows.
import { useCallback, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Header } from '../kit/Header.jsx';
import { orderJournalText } from '../kit/journalOrder.js';
import { readNewestPart, readOlderPart } from '../kit/journalParts.js';
import { OlderEntries } from '../kit/OlderEntries.jsx';
import { setupModalEvents, showErrorDialog } from '../kit/modalEvents.js';
import { boundService } from '../kit/services.js';
import { Wizard } from './dashboard/Wizard.jsx';
import { Composer } from './journal/Composer.jsx';
import { formatSize, relativeTime, sortJournals } from './journal/format.js';
import { MarkdownView } from '../kit/MarkdownView.jsx';
import { JOURNAL_STEPS } from './journal/steps.jsx';

const service = () => boundService('JournalService');

function OrderButton({ newestFirst, onFlip, role }) {
  return (
    <button type="button" className="or-button or-button-secondary" data-role={role}
            title={newestFirst ? 'Newest first' : 'Oldest first'} onClick={onFlip}>
      {newestFirst ? 'Newest' : 'Oldest'}
    </button>
  );
}

function JournalList({ entries, selected, onOpen }) {
  const [newestFirst, setNewestFirst] = useState(true);
  const openMonitor = async (e, name) => {
    e.stopPropagation();
    try {
      await service().OpenJournalMonitor(name);
    } catch (err) {
      console.warn('OpenJournalMonitor failed', err && err.message);
    }
  };
  let body;
  if (entries === null) {
    body = <p className="or-muted">Loading…</p>;
  } else if (entries.length === 0) {
    body = (
      <div className="or-journal-empty">
        <h3>No Journal Entries</h3>
        <p className="or-muted">
          Journal entries will appear here once you start using the Journal tool in your flows or
          workbench.
        </p>
      </div>
    );
  } else {
    body = (
      <ul className="or-journal-list">
        {sortJournals(entries, newestFirst).map((e) => (
          <li key={e.name} data-journal={e.name} aria-selected={e.name === selected}
              className={e.name === selected ? 'or-journal-row or-selected' : 'or-journal-row'}
              onClick={() => onOpen(e)}>
            <span className="or-journal-name">{e.name}</span>
            <span className="or-journal-meta">
              <span data-field="modified">{relativeTime(e.modified_time)}</span>
              <span data-field="size">{formatSize(e.size)}</span>
            </span>
            <button type="button" className="or-icon-button" data-role="monitor"
                    title="Open in monitor window" onClick={(ev) => openMonitor(ev, e.name)}>
              ◉
            </button>
          </li>
        ))}
      </ul>
    );
  }
  return (
    <>
      <div className="or-journal-list-head">
        <OrderButton role="list-order" newestFirst={newestFirst}
                     onFlip={() => setNewestFirst((v) => !v)} />
      </div>
      {body}
    </>
  );
}

function Introduction() {
  return (
    <section className="or-card or-journal-intro">
      <h2>Orlune Journal</h2>
      <p>
        The journal tool creates entries while your flows run: agents write down what they did and
        found, and you read it here.
      </p>
      <ul>
        <li>The journal tool in flows keeps timestamped entries.</li>
        <li>Use it directly from the Workbench.</li>
        <li>Entries support Markdown formatting.</li>
      </ul>
      <p className="or-muted">Select an entry from the list to get started</p>
    </section>
  );
}

function JournalPanel({ entry, content, raw, onToggleRaw, newestFirst, onFlipOrder, onSave,
                        onMore }) {
  let body;
  if (content.state === 'loading') body = <p className="or-muted">Loading…</p>;
  else if (content.state === 'error') body = <p className="or-error">{content.message}</p>;
  else {
    const text = content.text === '' && content.start === 0 ? '(empty)' : content.text;
    const ordered = orderJournalText(text, newestFirst);
    body = (
      <>
        {raw ? <pre className="or-journal-raw">{ordered}</pre> : <MarkdownView text={ordered} />}
        <OlderEntries start={content.start} onMore={onMore} />
      </>
    );
  }
  return (
    <section className="or-card or-journal-panel">
      <header className="or-journal-panel-head">
        <div>
          <h2 data-role="journal-title">{entry.name}</h2>
          <p className="or-muted">
            <span data-field="modified">Modified: {relativeTime(entry.modified_time)}</span>
            {' · '}
            <span data-field="size">Size: {formatSize(entry.size)}</span>
          </p>
        </div>
        <div className="or-journal-panel-actions">
          <OrderButton role="entry-order" newestFirst={newestFirst} onFlip={onFlipOrder} />
          <button type="button" className="or-button or-button-secondary" data-role="view"
                  onClick={onToggleRaw}>
            {raw ? 'Show Markdown' : 'Show Raw'}
          </button>
        </div>
      </header>
      <Composer onSave={onSave} />
      <div className="or-journal-content" data-role="content">{body}</div>
    </section>
  );
}

function JournalPage() {
  const [entries, setEntries] = useState(null);
  const [stats, setStats] = useState({ total_entries: 0, total_size: 0 });
  const [selected, setSelected] = useState(null);
  const [content, setContent] = useState({ state: 'loading' });
  const [raw, setRaw] = useState(false);
  const [newestFirst, setNewestFirst] = useState(true);
  const [wizardStep, setWizardStep] = useState(null);

  const refresh = useCallback(async () => {
    const s = service();
    if (!s) return null;
    try {
      const [listed, totals] = await Promise.all([s.ListJournalEntries(), s.GetJournalStats()]);
      const list = Array.isArray(listed) ? listed : [];
      setEntries(list);
      setStats(totals || { total_entries: 0, total_size: 0 });
      return list;
    } catch (e) {
      console.warn('journal list failed', e && e.message);
      return null;
    }
  }, []);

  const open = useCallback(async (entry) => {
    setSelected(entry);
    setRaw(false);
    setContent({ state: 'loading' });
    const s = service();
    if (!s) {
      setContent({ state: 'error', message: 'Service unavailable' });
      return;
    }
    try {
      setContent({ state: 'ready', ...(await readNewestPart(s, entry.name)) });
    } catch (e) {
      setContent({ state: 'error', message: `Failed to load content: ${e && e.message}` });
    }
  }, []);

  const more = async () => {
    try {
      const shown = await readOlderPart(service(), selected.name, content);
      setContent({ state: 'ready', ...shown });
    } catch (e) {
      await showErrorDialog(`Failed to load older entries: ${e && e.message}`);
    }
  };

  const save = async (text) => {
    try {
      await service().AppendJournalEntry(selected.name, text);
    } catch (e) {
      await showErrorDialog(`Failed to save entry: ${e && e.message}`);
      return false;
    }
    const list = await refresh();
    const fresh = (list || []).find((e) => e.name === selected.name) || selected;
    await open(fresh);
    return true;
  };

  useEffect(() => {
    refresh();
  }, [refresh]);

  return (
    <>
      <Header title="Journal">
        <a className="or-button or-button-secondary" href="/dashboard_start.html">Dashboard</a>
        <span className="or-muted or-header-line">List and read saved entries</span>
        <button type="button" className="or-button or-button-secondary" data-role="wizard"
                onClick={() => setWizardStep(0)}>
          Wizard
        </button>
      </Header>
      <main className="or-journal">
        <aside className="or-card or-journal-side">
          <div className="or-journal-totals">
            <div>
              <span className="or-muted">Total</span>
              <strong data-total="entries">{stats.total_entries ?? 0}</strong>
            </div>
            <div>
              <span className="or-muted">Size</span>
              <strong data-total="size">{formatSize(stats.total_size)}</strong>
            </div>
          </div>
          <JournalList entries={entries} selected={selected && selected.name} onOpen={open} />
        </aside>
        {selected ? (
          <JournalPanel entry={selected} content={content} raw={raw}
                        onToggleRaw={() => setRaw((v) => !v)} newestFirst={newestFirst}
                        onFlipOrder={() => setNewestFirst((v) => !v)} onSave={save}
                        onMore={more} />
        ) : (
          <Introduction />
        )}
      </main>
      <Wizard step={wizardStep} onStep={setWizardStep} onClose={() => setWizardStep(null)}
              steps={JOURNAL_STEPS} finishLabel="Got It!" />
    </>
  );
}

if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', () => setupModalEvents());
else setupModalEvents();
createRoot(document.getElementById('root')).render(<JournalPage />);
