// The Providers page's records and texts, apart from its drawing.

export const OLLAMA = 'ollama-default';

// One listed provider as the page keeps it.
export function providerRecord(p) {
  return {
    name: p.name ?? '',
    apiType: p.api_type || 'custom',
    baseURL: p.base_url ?? '',
    chatEndpoint: p.chat_endpoint ?? '',
    modelsURL: p.models_url ?? '',
    hasAPIKey: !!p.has_api_key,
    preconfigured: !!p.preconfigured,
    headers: p.headers ?? {},
    secretHeaders: p.secret_headers ?? [],
    lastContact: p.last_contact ?? null,
    ollamaReachable: null,
  };
}

// The paths a new provider of each API type takes where its form leaves them empty, shown
// as the form's placeholders, and the host its base URL's placeholder gives as an example.
// The base URL itself has no default: a key typed for one service must not go to another
// because a field was left empty.
const TYPE_DEFAULTS = {
  openai: { host: 'https://api.openai.com', chatEndpoint: '/v1/chat/completions', modelsURL: '/v1/models' },
  anthropic: { host: 'https://api.anthropic.com', chatEndpoint: '/v1/messages', modelsURL: '/v1/models' },
  mistral: { host: 'https://api.mistral.ai', chatEndpoint: '/v1/chat/completions', modelsURL: '/v1/models' },
  gemini: { host: 'https://generativelanguage.googleapis.com/v1beta', chatEndpoint: '/chat/completions', modelsURL: '/models' },
};
const NO_DEFAULTS = { host: '', chatEndpoint: '', modelsURL: '' };

export const ADDRESS_LABELS = { baseURL: 'Base URL', chatEndpoint: 'Chat Endpoint', modelsURL: 'Models URL' };

// The placeholder of each address field for the API type.
export function addressPlaceholders(apiType) {
  const d = TYPE_DEFAULTS[String(apiType ?? '').trim().toLowerCase()] ?? NO_DEFAULTS;
  return {
    baseURL: d.host ? `Required, e.g. ${d.host}` : 'Required',
    chatEndpoint: d.chatEndpoint,
    modelsURL: d.modelsURL,
  };
}

// The form's addresses, an empty path taking its type's default, and the keys of those
// still empty.
export function addressesOf(form, apiType) {
  const d = TYPE_DEFAULTS[String(apiType ?? '').trim().toLowerCase()] ?? NO_DEFAULTS;
  const defaults = { baseURL: '', chatEndpoint: d.chatEndpoint, modelsURL: d.modelsURL };
  const out = {};
  const missing = [];
  for (const key of Object.keys(ADDRESS_LABELS)) {
    out[key] = String(form[key] ?? '').trim() || defaults[key];
    if (!out[key]) missing.push(key);
  }
  return { addresses: out, missing };
}

export const isOllama = (p) => String(p.name).trim().toLowerCase() === OLLAMA;

// {tooltip, phrase, row} of a provider's readiness.
export function providerStatus(p) {
  if (isOllama(p)) {
    if (p.ollamaReachable === false) {
      return {
        ready: false,
        tooltip: 'Ollama not found. Start Ollama locally to query this provider.',
        phrase: 'Ollama not found',
        row: 'Ollama not found',
      };
    }
    return {
      ready: true,
      tooltip: 'Ready. Ollama is reachable and can serve model requests.',
      phrase: 'Ollama is available and ready',
      row: 'Ready',
    };
  }
  if (p.hasAPIKey) return keyedStatus(p.lastContact);
  return {
    ready: false,
    tooltip: 'No key configured. Add an API key to enable provider calls.',
    phrase: 'API key required',
    row: 'API key missing',
  };
}

// A provider with a key is as ready as the last contact with it found.
function keyedStatus(contact) {
  if (!contact) {
    return {
      ready: false,
      tooltip: 'Not checked. Load Models to check the key and the address.',
      phrase: 'API key configured, not checked yet',
      row: 'Not checked',
    };
  }
  if (contact.state === 'ok') {
    return {
      ready: true,
      tooltip: 'Ready. API credentials are configured and this provider can be used.',
      phrase: 'API key configured and ready',
      row: 'Ready',
    };
  }
  const refused = contact.state === 'refused';
  return {
    ready: false,
    failed: true,
    tooltip: `${refused ? 'Key refused' : 'Not reachable'}: ${contact.error || ''}`,
    phrase: refused ? 'API key refused by the provider' : 'The provider could not be reached',
    row: refused ? 'Key refused' : 'Not reachable',
  };
}

export function sortProviders(list) {
  return [...list].sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()));
}

export function filterProviders(list, text) {
  const needle = String(text ?? '').trim().toLowerCase();
  if (!needle) return list;
  return list.filter(
    (p) => p.name.toLowerCase().includes(needle) || p.apiType.toLowerCase().includes(needle),
  );
}

// Indexes of rows whose trimmed name repeats an earlier row's, ignoring case.
export function duplicateRows(rows) {
  const seen = new Set();
  const dup = new Set();
  rows.forEach((r, i) => {
    const key = String(r.name ?? '').trim().toLowerCase();
    if (!key) return;
    if (seen.has(key)) dup.add(i);
    seen.add(key);
  });
  return dup;
}

// Rows with a name as a map of trimmed name to trimmed value; a later row of the same name
// in any case replaces the earlier one.
export function collectHeaders(rows) {
  const out = {};
  for (const r of rows) {
    const name = String(r.name ?? '').trim();
    if (!name) continue;
    for (const k of Object.keys(out)) if (k.toLowerCase() === name.toLowerCase()) delete out[k];
    out[name] = String(r.value ?? '').trim();
  }
  return out;
}

export const headerRows = (headers) =>
  Object.entries(headers ?? {}).map(([name, value]) => ({ name, value }));

// Resolves true when `promise` settles well within `ms`, false on failure or time-out.
export function answersWithin(promise, ms, setTimer = setTimeout) {
  return new Promise((resolve) => {
    const timer = setTimer(() => resolve(false), ms);
    Promise.resolve(promise).then(
      () => {
        clearTimeout(timer);
        resolve(true);
      },
      () => {
        clearTimeout(timer);
        resolve(false);
      },
    );
  });
}
