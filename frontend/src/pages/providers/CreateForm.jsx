// The form that makes a custom provider.
import { useState } from 'react';
import { Combobox } from '../../kit/Combobox.jsx';
import { showErrorDialog } from '../../kit/modalEvents.js';
import { boundService } from '../../kit/services.js';
import { HeaderEditor } from './HeaderEditor.jsx';
import { ADDRESS_LABELS, addressesOf, addressPlaceholders, collectHeaders } from './model.js';

const ACCEPT = [{ name: 'Accept', value: 'application/json' }];
const EMPTY = { name: '', baseURL: '', chatEndpoint: '', modelsURL: '', apiKey: '' };

export function CreateForm({ apiTypes, onCreated, onCancel }) {
  const types = apiTypes.length ? apiTypes : ['openai'];
  const [form, setForm] = useState(EMPTY);
  const [apiType, setApiType] = useState(types[0]);
  const [rows, setRows] = useState(ACCEPT);
  const [status, setStatus] = useState('');
  // The address fields left empty that no default fills, marked until they are filled.
  const [missing, setMissing] = useState([]);
  // The types may arrive after the form opened.
  const chosenType = types.includes(apiType) ? apiType : types[0];
  const placeholders = addressPlaceholders(chosenType);
  const field = (key) => ({
    value: form[key],
    onChange: (e) => {
      setForm((f) => ({ ...f, [key]: e.target.value }));
      setMissing((m) => m.filter((k) => k !== key));
    },
  });
  const address = (key) => ({
    ...field(key),
    placeholder: placeholders[key],
    'aria-invalid': missing.includes(key) ? 'true' : undefined,
    className: missing.includes(key) ? 'or-invalid' : undefined,
  });
  const reset = () => {
    setForm(EMPTY);
    setMissing([]);
    setApiType(types[0]);
  };
  const submit = async (e) => {
    e.preventDefault();
    const { addresses, missing: empty } = addressesOf(form, chosenType);
    setMissing(empty);
    if (empty.length) {
      setStatus(`Required: ${empty.map((k) => ADDRESS_LABELS[k]).join(', ')}`);
      return;
    }
    setStatus('Creating...');
    const request = {
      name: form.name.trim(),
      api_type: String(chosenType ?? '').trim(),
      base_url: addresses.baseURL,
      chat_endpoint: addresses.chatEndpoint,
      models_url: addresses.modelsURL,
      api_key: form.apiKey.trim(),
    };
    if (rows.some((r) => String(r.name ?? '').trim())) request.headers = collectHeaders(rows);
    try {
      await boundService('ProviderService').CreateProvider(request);
      const name = request.name;
      reset();
      setRows([]);
      setStatus('Provider created successfully');
      setTimeout(() => setStatus(''), 2000);
      await onCreated(name);
    } catch (err) {
      const text = (err && err.message) || String(err);
      setStatus(`Failed: ${text}`);
      await showErrorDialog(`Create Provider failed: ${text}`);
    }
  };
  const cancel = () => {
    reset();
    setRows(ACCEPT);
    onCancel();
  };
  return (
    <form className="or-card or-provider-create" onSubmit={submit}>
      <h2>Create Custom Provider</h2>
      <p className="or-muted">Configure a new AI provider connection</p>
      <label>
        Provider Name
        <input name="name" placeholder="my-provider" required {...field('name')} />
      </label>
      <label>
        API Type
        <Combobox options={types} value={chosenType} onChange={setApiType}
                  placeholder="Select API type" search={false} />
      </label>
      <label>
        Base URL
        <input name="baseURL" {...address('baseURL')} />
      </label>
      <label>
        Chat Endpoint
        <input name="chatEndpoint" {...address('chatEndpoint')} />
      </label>
      <label>
        Models URL
        <input name="modelsURL" {...address('modelsURL')} />
      </label>
      <label>
        API Key (Optional)
        <input name="apiKey" type="password" placeholder="Leave empty to add later"
               autoComplete="off" {...field('apiKey')} />
      </label>
      <div className="or-provider-section">
        <h3>Extra Headers</h3>
        <p className="or-muted">Optional HTTP headers sent with every request to this provider.</p>
        <HeaderEditor rows={rows} setRows={setRows} />
      </div>
      <p className="or-muted">
        If you leave the API key empty, the provider will be created but marked as missing a key.
      </p>
      <div className="or-provider-buttons">
        <button type="submit" className="or-button" data-role="create-provider">
          Create Provider
        </button>
        <button type="button" className="or-button or-button-secondary" data-role="cancel-create"
                onClick={cancel}>
          Cancel
        </button>
      </div>
      <p className="or-muted" data-role="create-status">{status}</p>
    </form>
  );
}
