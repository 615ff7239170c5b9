// The version line under the boxes: the version, the update check and the way to the
// health page.
import { useEffect, useRef, useState } from 'react';
import { boundService } from '../../kit/services.js';
import * as dialogs from '../../kit/modalEvents.js';
import { NO_UPDATE_ADDRESS_TEXT, runUpdateCheck } from './updateCheck.js';

const CHECK = ' - check for updates';

export function VersionLine() {
  const [version, setVersion] = useState('');
  const [checking, setChecking] = useState(false);
  const [unconfigured, setUnconfigured] = useState(false);
  // Set at once, so that a second click before the next render is ignored too.
  const busy = useRef(false);
  useEffect(() => {
    const util = boundService('UtilService');
    if (!util || typeof util.GetVersion !== 'function') return;
    util
      .GetVersion()
      .then((v) => setVersion(typeof v === 'string' ? v : ''))
      .catch((e) => console.warn('[dashboard] version failed:', e && e.message));
  }, []);

  const check = async (e) => {
    e.preventDefault();
    if (busy.current) return;
    busy.current = true;
    setChecking(true);
    try {
      if ((await runUpdateCheck(boundService('UtilService'), dialogs)) === 'unconfigured')
        setUnconfigured(true);
    } finally {
      busy.current = false;
      setChecking(false);
    }
  };

  return (
    <p className="or-version">
      <span className="or-version-text">{version ? `v${version}` : ''}</span>
      {unconfigured ? (
        <span className="or-update-status">{NO_UPDATE_ADDRESS_TEXT}</span>
      ) : (
        <a href="#" className="or-update-link" onClick={check} aria-busy={checking}>
          {checking ? 'checking...' : CHECK}
        </a>
      )}
      <span aria-hidden="true"> · </span>
      <a href="/health.html" className="or-health-link">
        Health
      </a>
    </p>
  );
}
