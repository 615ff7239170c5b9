// Calls of the Studio service. `call` shows a failure to the person; `quiet` answers it as
// a value, for checks whose refusal the page shows in its own way (or only logs).
import { useEffect, useState } from 'react';
import { serviceAttempt, serviceCaller } from '../../kit/serviceCalls.js';
import { callService } from '../../kit/services.js';

const UNAVAILABLE = 'The Studio service is not available.';
export const call = serviceCaller('StudioService', UNAVAILABLE);
// The same, telling a failure (already shown) from a success that answers nothing.
export const saveAttempt = serviceAttempt('StudioService', UNAVAILABLE);

export async function quiet(method, ...args) {
  const got = await callService('StudioService', method, ...args);
  return got.missing ? { error: 'The Studio service is not available.' } : got;
}

const LINT_DELAY_MS = 250;

// The service's findings on `text` ("filter" or "expression"), asked again a moment after
// the text last changed; an empty list while there is nothing to say.
export function useLint(kind, text) {
  const [findings, setFindings] = useState([]);
  useEffect(() => {
    const source = String(text || '');
    if (!source.trim()) {
      setFindings([]);
      return undefined;
    }
    let live = true;
    const timer = setTimeout(async () => {
      const method = kind === 'expression' ? 'LintExpression' : 'LintConnectionFilter';
      const got = await quiet(method, source);
      if (live) setFindings(Array.isArray(got.value) ? got.value : []);
    }, LINT_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [kind, text]);
  return findings;
}
