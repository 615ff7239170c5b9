// Calls of one bound service from a page: a missing service or a failed call is shown to
// the person as an error dialog; what the service answers is returned.
import { showErrorDialog } from './modalEvents.js';
import { callService } from './services.js';

// `unavailable` is the text shown when the service is missing. A call answers
// {ok: true, value} or, once the failure is shown, {ok: false}: for methods whose success
// answers null.
export function serviceAttempt(name, unavailable) {
  return async function attempt(method, ...args) {
    const got = await callService(name, method, ...args);
    if (got.missing) {
      await showErrorDialog(unavailable);
      return { ok: false };
    }
    if ('error' in got) {
      await showErrorDialog(`${method} failed: ${got.error}`);
      return { ok: false };
    }
    return { ok: true, value: got.value };
  };
}

// The same, answering the value, or null after a failure.
export function serviceCaller(name, unavailable) {
  const attempt = serviceAttempt(name, unavailable);
  return async function call(method, ...args) {
    const answer = await attempt(method, ...args);
    return answer.ok ? answer.value : null;
  };
}
