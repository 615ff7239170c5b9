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
    ollamaReachable: null,
  };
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
  if (p.hasAPIKey) {
    return {
      ready: true,
      tooltip: 'Ready. API credentials are configured and this provider can be used.',
      phrase: 'API key configured and ready',
      row: 'Ready',
    };
  }
  return {
    ready: false,
    tooltip: 'No key configured. Add an API key to enable provider calls.',
    phrase: 'API key required',
    row: 'API key missing',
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
