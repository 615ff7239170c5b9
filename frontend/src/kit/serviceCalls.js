// Calls of one bound service from a page: a missing service or a failed call is shown to
// the person as an error dialog and answers null; what the service answers is returned.
import { showErrorDialog } from './modalEvents.js';
import { boundService } from './services.js';

// `unavailable` is the text shown when the service is missing.
export function serviceCaller(name, unavailable) {
  return async function call(method, ...args) {
    const s = boundService(name);
    if (!s || typeof s[method] !== 'function') {
      await showErrorDialog(unavailable);
      return null;
    }
    try {
      return await s[method](...args);
    } catch (e) {
      await showErrorDialog(`${method} failed: ${e && e.message}`);
      return null;
    }
  };
}
