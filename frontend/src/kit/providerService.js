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

export async function fetchProviderModels(name, win = globalThis) {
  const provider = String(name ?? '').trim();
  if (!provider) return [];
  const s = providerService(win);
  if (!s) return [];
  try {
    const models = await s.ListProviderModels(provider);
    return (Array.isArray(models) ? models : []).map((m) => String(m).trim()).filter(Boolean);
  } catch (e) {
    console.warn('ListProviderModels failed', e && e.message);
    return [];
  }
}

// Forgets the found service (tests that swap the runtime).
export function resetProviderService() {
  cached = null;
}
