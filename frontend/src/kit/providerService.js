// The providers other pages may use (Studio, Workbench): those ready with an API key, and
// a provider's models. Failures read as empty lists, noted in the console.
import { boundService, callMethod } from './services.js';

let cached = null;

// ProviderService from the page runtime's bound services, found once.
function providerService(win) {
  if (cached) return cached;
  const s = boundService('ProviderService', win);
  if (s) cached = s;
  return s;
}

export async function listReadyProviders(win = globalThis) {
  const got = await callMethod(providerService(win), 'ListProviders');
  if ('error' in got) console.warn('ListProviders failed', got.error);
  return (Array.isArray(got.value) ? got.value : [])
    .filter((p) => p && p.name && p.has_api_key)
    .map((p) => ({ name: p.name, hasAPIKey: true }));
}

// {models, error}: a provider's models, or why there are none to show.
export async function fetchProviderModelsWithReason(name, win = globalThis) {
  const provider = String(name ?? '').trim();
  if (!provider) return { models: [], error: '' };
  const got = await callMethod(providerService(win), 'ListProviderModels', provider);
  if (got.missing) return { models: [], error: 'The provider service is not available.' };
  if ('error' in got) return { models: [], error: got.error };
  const list = (Array.isArray(got.value) ? got.value : []).map((m) => String(m).trim()).filter(Boolean);
  return { models: list, error: '' };
}

export async function fetchProviderModels(name, win = globalThis) {
  const { models, error } = await fetchProviderModelsWithReason(name, win);
  if (error) console.warn('ListProviderModels failed', error);
  return models;
}

// Forgets the found service (tests that swap the runtime).
export function resetProviderService() {
  cached = null;
}
