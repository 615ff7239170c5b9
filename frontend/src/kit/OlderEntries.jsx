// The button under a journal that is shown only in part: it brings the part before it.
import { useState } from 'react';

export function OlderEntries({ start, onMore }) {
  const [busy, setBusy] = useState(false);
  if (!(start > 0)) return null;
  const more = async () => {
    setBusy(true);
    try {
      await onMore();
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="or-journal-more">
      <button type="button" className="or-button or-button-secondary" data-role="more"
              disabled={busy} onClick={more}>
        {busy ? 'Loading…' : 'Load older entries'}
      </button>
    </div>
  );
}
