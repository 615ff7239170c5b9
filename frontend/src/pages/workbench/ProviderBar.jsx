// The provider and model the default flow talks to: the providers ready with a key, and
// the chosen one's models. A model chosen hands the pair to the service; `onPick` hears of
// every provider shown, so the page knows when the pickers no longer show the pair the
// service holds.
import { useEffect, useState } from 'react';
import { Combobox } from '../../kit/Combobox.jsx';
import { fetchProviderModelsWithReason, listReadyProviders } from '../../kit/providerService.js';

// The options with `kept` among them, so a stored choice shows even when it is not listed.
function withKept(options, kept) {
  return kept && !options.includes(kept) ? [kept, ...options] : options;
}

export function ProviderBar({ provider, model, onChoose, onPick, disabled = false }) {
  const [providers, setProviders] = useState([]);
  const [models, setModels] = useState([]);
  // Why the model list is empty: still loading, or the provider's own refusal.
  const [why, setWhy] = useState('');
  const [picked, setPicked] = useState(provider);
  useEffect(() => setPicked(provider), [provider]);
  useEffect(() => {
    if (onPick) onPick(picked);
  }, [picked, onPick]);
  useEffect(() => {
    listReadyProviders().then((list) => setProviders(list.map((p) => p.name)));
  }, []);
  useEffect(() => {
    let live = true;
    setModels([]);
    setWhy(picked ? 'Loading models…' : '');
    if (picked) {
      fetchProviderModelsWithReason(picked).then(({ models: list, error }) => {
        if (!live) return;
        setModels(list);
        setWhy(error ? `No models: ${error}` : 'This provider lists no models.');
      });
    }
    return () => {
      live = false;
    };
  }, [picked]);

  return (
    <div className="or-wb-provider">
      <label className="or-wb-field">
        <span>Provider</span>
        <Combobox options={withKept(providers, picked)} value={picked} placeholder="Choose a provider"
                  className="or-wb-provider-choice" disabled={disabled} onChange={setPicked} />
      </label>
      <label className="or-wb-field">
        <span>Model</span>
        <Combobox options={withKept(models, picked === provider ? model : '')}
                  value={picked === provider ? model : ''} placeholder="Choose a model"
                  className="or-wb-model-choice" disabled={disabled || !picked} empty={why}
                  onChange={(m) => onChoose(picked, m)} />
      </label>
    </div>
  );
}
