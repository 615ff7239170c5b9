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

export async function fetchProviderModels(name, win = globalThis) {
  const provider = String(name ?? '').trim();
  if (!provider) return [];
  const got = await callMethod(providerService(win), 'ListProviderModels', provider);
  if ('error' in got) console.warn('ListProviderModels failed', got.error);
  return (Array.isArray(got.value) ? got.value : []).map((m) => String(m).trim()).filter(Boolean);
}

// Forgets the found service (tests that swap the runtime).
export function resetProviderService() {
  cached = null;
}
