// One provider: its endpoints and readiness, its API key (shown only when asked), its
// models, and for a custom provider its extra headers and deletion.
import { useEffect, useState } from 'react';
import { showConfirmDialog, showErrorDialog } from '../../kit/modalEvents.js';
import { boundService } from '../../kit/services.js';
import { ThemeIcon } from '../../kit/ThemeIcon.jsx';
import { HeaderEditor } from './HeaderEditor.jsx';
import { collectHeaders, headerRows, providerStatus } from './model.js';

const NOTICE_MS = 2000;
const message = (e) => (e && e.message) || String(e);
const providers = () => boundService('ProviderService');
const secrets = () => boundService('SecretsService');

// A status line that clears itself after `ms` when given; it may start with a notice the
// provider's previous panel left (a save reopens the provider).
function useStatus(initial) {
  const [text, setText] = useState(initial ?? '');
  const show = (t, ms) => {
    setText(t);
    if (ms) setTimeout(() => setText((now) => (now === t ? '' : now)), ms);
  };
  useEffect(() => {
    if (!initial) return undefined;
    const timer = setTimeout(() => setText((now) => (now === initial ? '' : now)), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [initial]);
  return [text, show];
}

function Info({ label, value }) {
  return (
    <div className="or-info-row">
      <span className="or-muted">{label}</span>
      <span data-info={label}>{value || '(not set)'}</span>
    </div>
  );
}

function KeySection({ p, reload, notice }) {
  const [key, setKey] = useState('');
  const [shown, setShown] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, show] = useStatus(notice);

  // The key leaves the keyring only when the person asks to see it.
  const toggle = async () => {
    if (!shown && !loaded && p.hasAPIKey) {
      try {
        setKey((await secrets().GetProviderAPIKey(p.name)) ?? '');
        setLoaded(true);
      } catch {
        show('Failed to load key', 3000);
        return;
      }
    }
    setShown(!shown);
  };
  const save = async (value) => {
    setBusy(true);
    show('Saving...');
    try {
      await secrets().SaveProviderAPIKey(p.name, value);
      setBusy(false);
      await reload(p.name, { section: 'key', text: 'Saved successfully' });
    } catch (e) {
      show(`Failed: ${message(e)}`);
      setBusy(false);
    }
  };
  return (
    <section className="or-provider-section" data-section="key">
      <h3>API Key</h3>
      <div className="or-key-row">
        <input data-field="api-key" type={shown ? 'text' : 'password'} placeholder="Enter API key"
               value={key} autoComplete="off"
               onChange={(e) => {
                 setKey(e.target.value);
                 setLoaded(true);
               }} />
        <button type="button" className="or-icon-button" data-role="toggle-key"
                title="Toggle API key visibility" aria-label="Toggle API key visibility"
                onClick={toggle}>
          <ThemeIcon group="actions" name={shown ? 'eyeOff' : 'eye'} />
        </button>
        <button type="button" className="or-button" data-role="save-key"
                disabled={busy || key.trim() === ''} onClick={() => save(key.trim())}>
          Save Key
        </button>
        <button type="button" className="or-button or-button-secondary" data-role="clear-key"
                disabled={busy} onClick={() => {
                  setKey('');
                  save('');
                }}>
          Clear
        </button>
      </div>
      <p className="or-muted" data-role="key-status">{status}</p>
    </section>
  );
}

// `onContact`: the list asked again, so the provider's state shows what this contact found.
function ModelsSection({ p, onContact }) {
  const [state, setState] = useState({ kind: 'idle' });
  const load = async () => {
    setState({ kind: 'loading' });
    try {
      const models = ((await providers().ListProviderModels(p.name)) ?? [])
        .map((m) => String(m).trim())
        .filter(Boolean);
      setState({ kind: 'done', models });
    } catch (e) {
      setState({ kind: 'failed', text: `Failed to load models: ${message(e)}` });
    }
    if (onContact) await onContact();
  };
  let note;
  if (state.kind === 'loading') note = <p className="or-muted">Loading models...</p>;
  else if (state.kind === 'failed') note = <p className="or-error">{state.text}</p>;
  else if (state.kind === 'done') {
    note = state.models.length ? (
      <ul className="or-model-list">
        {state.models.map((m) => <li key={m}>{m}</li>)}
      </ul>
    ) : (
      <p className="or-muted">No models available</p>
    );
  } else note = <p className="or-muted">Click "Load Models" to fetch the available models.</p>;
  return (
    <section className="or-provider-section" data-section="models">
      <h3>Available Models</h3>
      {p.hasAPIKey ? (
        <>
          <button type="button" className="or-button" data-role="load-models"
                  disabled={state.kind === 'loading'} onClick={load}>
            Load Models
          </button>
          <div data-role="models">{note}</div>
        </>
      ) : (
        <p className="or-muted" data-role="models">API key required to fetch models</p>
      )}
    </section>
  );
}

function HeadersSection({ p, reload, notice }) {
  const [rows, setRows] = useState(() =>
    headerRows(p.headers).map((r) => ({ ...r, masked: p.secretHeaders.includes(r.name) })),
  );
  const [status, show] = useStatus(notice);
  const reveal = async (name) => {
    try {
      return await providers().GetProviderHeaderValue(p.name, name);
    } catch (e) {
      show(`Failed: ${message(e)}`);
      return null;
    }
  };
  const save = async () => {
    const headers = collectHeaders(rows);
    show('Saving...');
    try {
      await providers().UpdateProvider({
        name: p.name,
        api_type: p.apiType,
        base_url: p.baseURL,
        chat_endpoint: p.chatEndpoint,
        models_url: p.modelsURL,
        api_key: '',
        headers: Object.keys(headers).length ? headers : null,
      });
      await reload(p.name, { section: 'headers', text: 'Saved' });
    } catch (e) {
      show(`Failed: ${message(e)}`);
    }
  };
  return (
    <section className="or-provider-section" data-section="headers">
      <h3>Extra Headers</h3>
      <HeaderEditor rows={rows} setRows={setRows} reveal={reveal} />
      <button type="button" className="or-button" data-role="save-headers" onClick={save}>
        Save Headers
      </button>
      <p className="or-muted" data-role="headers-status">{status}</p>
    </section>
  );
}

function DeleteSection({ p, onDeleted }) {
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    const yes = await showConfirmDialog(`Delete provider "${p.name}"?`, {
      title: 'Delete Provider',
      confirmLabel: 'Yes',
      cancelLabel: 'Cancel',
      dangerConfirm: true,
    });
    if (!yes) return;
    const s = providers();
    if (!s) {
      await showErrorDialog('ProviderService unavailable');
      return;
    }
    setBusy(true);
    try {
      await s.DeleteProvider(p.name);
      setBusy(false);
      await onDeleted();
    } catch (e) {
      setBusy(false);
      await showErrorDialog(`Failed to delete provider: ${message(e)}`);
    }
  };
  return (
    <section className="or-provider-section" data-section="delete">
      <button type="button" className="or-button or-button-danger" data-role="delete-provider"
              disabled={busy} onClick={remove}>
        Delete Provider
      </button>
    </section>
  );
}

export function ProviderDetail({ p, reload, onDeleted, notice, onContact }) {
  const noticeFor = (section) => (notice && notice.section === section ? notice.text : '');
  const status = providerStatus(p);
  return (
    <section className="or-card or-provider-detail" data-detail={p.name}>
      <h2>{p.name}</h2>
      <p className="or-muted" data-role="description">
        {p.apiType} provider • {status.phrase}
      </p>
      <div className="or-info">
        <Info label="API Type" value={p.apiType} />
        <Info label="Base URL" value={p.baseURL} />
        <Info label="Chat Endpoint" value={p.chatEndpoint} />
        <Info label="Models URL" value={p.modelsURL} />
        <Info label="Status" value={status.row} />
      </div>
      <KeySection p={p} reload={reload} notice={noticeFor('key')} />
      <ModelsSection p={p} onContact={onContact} />
      {p.preconfigured ? null : (
        <>
          <HeadersSection p={p} reload={reload} notice={noticeFor('headers')} />
          <DeleteSection p={p} onDeleted={onDeleted} />
        </>
      )}
    </section>
  );
}
