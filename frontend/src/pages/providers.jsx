// The Providers page: every LLM provider the application knows, built-in and custom, with
// its endpoints and readiness; keys stored or cleared, models listed, custom providers
// made, their headers edited and deleted.
import { useCallback, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { BackHeader } from '../kit/BackHeader.jsx';
import { IntroPanel } from '../kit/IntroPanel.jsx';
import { setupModalEvents } from '../kit/modalEvents.js';
import { boundService } from '../kit/services.js';
import { ThemeIconsProvider } from '../kit/ThemeIcon.jsx';
import { CreateForm } from './providers/CreateForm.jsx';
import {
  answersWithin,
  filterProviders,
  isOllama,
  providerRecord,
  providerStatus,
  sortProviders,
} from './providers/model.js';
import { ProviderDetail } from './providers/ProviderDetail.jsx';

const CREATE = '\u0000create';
const OLLAMA_PROBE_MS = 1500;
const service = () => boundService('ProviderService');

const INTRO = {
  icon: { group: 'dashboard', name: 'providers' },
  title: 'What Are AI Providers?',
  text:
    'Providers are the services that run the language models your flows and the Workbench ' +
    'talk to; each offers its own models.',
  points: [
    { icon: { group: 'wizard', name: 'features' }, lead: 'External providers',
      text: 'are cloud services reached with API keys.' },
    { icon: { group: 'wizard', name: 'target' }, lead: 'Local providers',
      text: 'run models on your own machine with Ollama or LM Studio.' },
    { icon: { group: 'wizard', name: 'package' }, lead: 'Custom providers',
      text: 'connect to any OpenAI-compatible API.' },
  ],
};

function ProviderRow({ p, selected, onOpen }) {
  const status = providerStatus(p);
  return (
    <li className={selected ? 'or-provider-row or-selected' : 'or-provider-row'}
        data-provider={p.name} onClick={() => onOpen(p.name)}>
      <span className="or-provider-name">{p.name}</span>
      <span className="or-muted or-provider-type">{p.apiType}</span>
      <span className={status.ready ? 'or-provider-state or-ready' : 'or-provider-state'}
            data-role="status" title={status.tooltip}>
        {status.ready ? '●' : '○'}
      </span>
    </li>
  );
}

function ProviderList({ shown, selected, onOpen, onCreate }) {
  if (shown.length === 0) return <p className="or-muted" data-role="empty">No providers found.</p>;
  const builtIn = shown.filter((p) => p.preconfigured);
  const custom = shown.filter((p) => !p.preconfigured);
  return (
    <>
      {builtIn.length ? (
        <>
          <h3 className="or-provider-heading" data-heading="built-in">Built-in ({builtIn.length})</h3>
          <ul className="or-provider-list">
            {builtIn.map((p) => (
              <ProviderRow key={p.name} p={p} selected={selected === p.name} onOpen={onOpen} />
            ))}
          </ul>
        </>
      ) : null}
      <h3 className="or-provider-heading" data-heading="custom">Custom ({custom.length + 1})</h3>
      <ul className="or-provider-list">
        <li className={selected === CREATE ? 'or-provider-row or-selected' : 'or-provider-row'}
            data-role="create-row" onClick={onCreate}>
          <span className="or-provider-name">+ Create New Provider</span>
          <span className="or-muted or-provider-type">Add custom AI provider</span>
        </li>
        {custom.map((p) => (
          <ProviderRow key={p.name} p={p} selected={selected === p.name} onOpen={onOpen} />
        ))}
      </ul>
    </>
  );
}

function ProvidersPage() {
  const [list, setList] = useState([]);
  const [status, setStatus] = useState('Loading...');
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState(null);
  const [opened, setOpened] = useState(0);
  // What a save says once its provider is open again.
  const [notice, setNotice] = useState(null);
  const [apiTypes, setApiTypes] = useState([]);

  // Resolves the list it showed (null when it could not).
  const load = useCallback(async () => {
    const s = service();
    if (!s) {
      setStatus('ProviderService is not available yet.');
      return null;
    }
    try {
      const records = ((await s.ListProviders()) ?? []).map(providerRecord);
      const ollama = records.find(isOllama);
      if (ollama) {
        ollama.ollamaReachable = await answersWithin(
          s.ListProviderModels(ollama.name),
          OLLAMA_PROBE_MS,
        );
      }
      const sorted = sortProviders(records);
      setList(sorted);
      setSearch('');
      setStatus(null);
      return sorted;
    } catch (e) {
      setStatus(`Failed to load providers: ${(e && e.message) || e}`);
      return null;
    }
  }, []);

  const open = (name) => {
    setNotice(null);
    setSelected(name);
    setOpened((n) => n + 1);
  };
  // After a save: the list again, and the same provider when it is still the one shown.
  const reload = async (name, saved = null) => {
    await load();
    setNotice(saved);
    setSelected((now) => (now === name ? name : now));
    setOpened((n) => n + 1);
  };

  useEffect(() => {
    (async () => {
      const s = service();
      try {
        const types = s ? await s.ListAPITypes() : [];
        setApiTypes(Array.isArray(types) ? types : []);
      } catch {
        setApiTypes([]);
      }
      await load();
    })();
  }, [load]);

  const shown = filterProviders(list, search);
  const current = list.find((p) => p.name === selected);
  let panel;
  if (selected === CREATE) {
    panel = (
      <CreateForm apiTypes={apiTypes}
                  onCreated={async (name) => {
                    await load();
                    open(name);
                  }}
                  onCancel={() => setSelected(null)} />
    );
  } else if (current) {
    panel = (
      <ProviderDetail key={`${current.name}\u0000${opened}`} p={current} reload={reload}
                      onContact={load}
                      notice={notice}
                      onDeleted={async () => {
                        setSelected(null);
                        await load();
                      }} />
    );
  } else {
    panel = <IntroPanel {...INTRO} />;
  }
  return (
    <ThemeIconsProvider>
      <BackHeader icon={{ group: 'dashboard', name: 'providers' }} title="AI Providers"
                  subtitle="Configure model providers" />
      <div className="or-two-columns">
        <aside className="or-card or-provider-column">
          <input className="or-search" data-field="search" placeholder="Search providers..."
                 value={search} onChange={(e) => setSearch(e.target.value)} />
          {status ? <p className="or-muted" data-role="list-status">{status}</p> : (
            <ProviderList shown={shown} selected={selected} onOpen={open}
                          onCreate={() => setSelected(CREATE)} />
          )}
        </aside>
        <main className="or-detail">{panel}</main>
      </div>
    </ThemeIconsProvider>
  );
}

if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', () => setupModalEvents());
else setupModalEvents();
createRoot(document.getElementById('root')).render(<ProvidersPage />);
