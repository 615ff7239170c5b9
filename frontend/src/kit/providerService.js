// The providers other pages may use (Studio, Workbench): those ready with an API key, and
// a provider's models. Failures read as empty lists, noted in the console.
import { boundService } from './services.js';

let cached = null;

// ProviderService from the page runtime's bound services, found once.
function providerService(win) {
  if (cached) return cached;
  const s = boundService('ProviderService', win);
  if (s) cached = s;
  return s;
}

export async function listReadyProviders(win = globalThis) {
  const s = providerService(win);
  if (!s) return [];
  try {
    const listed = await s.ListProviders();
    return (Array.isArray(listed) ? listed : [])
      .filter((p) => p && p.name && p.has_api_key)
      .map((p) => ({ name: p.name, hasAPIKey: true }));
  } catch (e) {
    console.warn('ListProviders failed', e && e.message);
    return [];
  }
}

// {models, error}: a provider's models, or why there are none to show.
export async function fetchProviderModelsWithReason(name, win = globalThis) {
  const provider = String(name ?? '').trim();
  if (!provider) return { models: [], error: '' };
  const s = providerService(win);
  if (!s) return { models: [], error: 'The provider service is not available.' };
  try {
    const models = await s.ListProviderModels(provider);
    const list = (Array.isArray(models) ? models : []).map((m) => String(m).trim()).filter(Boolean);
    return { models: list, error: '' };
  } catch (e) {
    return { models: [], error: String((e && e.message) || e) };
  }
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
