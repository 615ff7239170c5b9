// Calls of one bound service from a page: a missing service or a failed call is shown to
// the person as an error dialog; what the service answers is returned.
import { callName } from './callNames.js';
import { showErrorDialog } from './modalEvents.js';
import { callService } from './services.js';

// A call whose failure the page shows in place: {ok: true, value} or {ok: false, error}
// with the text a person reads; `missing` when the service is not there at all.
export function serviceTry(name, unavailable) {
  return async function tryCall(method, ...args) {
    const got = await callService(name, method, ...args);
    if (got.missing) return { ok: false, missing: true, error: unavailable };
    if ('error' in got) return { ok: false, error: `${callName(method)} failed: ${got.error}` };
    return { ok: true, value: got.value };
  };
}

// `unavailable` is the text shown when the service is missing. A call answers
// {ok: true, value} or, once the failure is shown, {ok: false}: for methods whose success
// answers null.
export function serviceAttempt(name, unavailable) {
  const tryCall = serviceTry(name, unavailable);
  return async function attempt(method, ...args) {
    const answer = await tryCall(method, ...args);
    if (answer.ok) return answer;
    await showErrorDialog(answer.error);
    return { ok: false };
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
