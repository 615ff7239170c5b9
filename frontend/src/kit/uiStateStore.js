// The pages' view state, kept by the application's UI state store (UtilService) and
// mirrored in a cache per page and scope. When the service cannot be reached the cache
// alone serves, and failures go to the console only: view state is never worth a dialog.
import { boundService, callMethod } from './services.js';

const LOCAL = 'local';
const SESSION = 'session';

function createStore(lookup = () => boundService('UtilService')) {
  let service = null;
  const caches = { [LOCAL]: new Map(), [SESSION]: new Map() };
  const hydrated = { [LOCAL]: false, [SESSION]: false };

  const util = () => {
    if (!service) service = lookup();
    return service;
  };
  const scopeOf = (scope) => (scope === SESSION ? SESSION : LOCAL);
  const keyOf = (key) => String(key ?? '').trim();

  async function hydrate(scope) {
    if (hydrated[scope]) return;
    const s = util();
    if (!s) return; // tried again on the next call
    hydrated[scope] = true;
    const got = await callMethod(s, 'ListUIState', scope);
    if ('error' in got) console.warn('[uiStateStore] could not list', scope, got.error);
    if (got.missing || 'error' in got) return;
    const cache = caches[scope];
    cache.clear();
    for (const [k, v] of Object.entries(got.value || {})) cache.set(String(k), String(v));
  }

  async function call(method, ...args) {
    const got = await callMethod(util(), method, ...args);
    if ('error' in got) {
      console.warn(`[uiStateStore] ${method} failed:`, got.error);
      return { failed: true };
    }
    return got;
  }

  async function set(scope, key, value) {
    const k = keyOf(key);
    if (!k) return;
    await hydrate(scope);
    const text = value === undefined || value === null ? '' : String(value);
    caches[scope].set(k, text);
    await call('SetUIState', scope, k, text);
  }

  async function read(key) {
    const k = keyOf(key);
    if (!k) return null;
    await hydrate(LOCAL);
    if (caches[LOCAL].has(k)) return caches[LOCAL].get(k);
    const got = await call('GetUIState', LOCAL, k);
    if (got.value && got.value.found) {
      caches[LOCAL].set(k, String(got.value.value));
      return String(got.value.value);
    }
    return null;
  }

  const parse = (text, fallback) => {
    if (text === null || text === undefined || text === '') return fallback;
    try {
      return JSON.parse(text);
    } catch {
      return fallback;
    }
  };

  return {
    hydrateLocal: () => hydrate(LOCAL),
    setLocal: (key, value) => set(LOCAL, key, value),
    setSession: (key, value) => set(SESSION, key, value),
    async removeLocal(key) {
      const k = keyOf(key);
      if (!k) return;
      await hydrate(LOCAL);
      caches[LOCAL].delete(k);
      await call('DeleteUIState', LOCAL, k);
    },
    getCachedLocal(key) {
      const k = keyOf(key);
      return caches[LOCAL].has(k) ? caches[LOCAL].get(k) : null;
    },
    getCachedLocalJSON(key, fallback = null) {
      return parse(this.getCachedLocal(key), fallback);
    },
    getLocal: read,
    async getLocalJSON(key, fallback = null) {
      return parse(await read(key), fallback);
    },
    setLocalJSON: (key, value) => set(LOCAL, key, JSON.stringify(value)),
    async consumeSession(key) {
      const k = keyOf(key);
      if (!k) return null;
      await hydrate(SESSION);
      const cache = caches[SESSION];
      const got = await call('ConsumeUIState', SESSION, k);
      if (got.value) {
        cache.delete(k);
        return got.value.found ? String(got.value.value) : null;
      }
      const cached = cache.has(k) ? cache.get(k) : null;
      cache.delete(k);
      return cached;
    },
    scopeOf,
  };
}

export { createStore };
export const uiStateStore = createStore();
