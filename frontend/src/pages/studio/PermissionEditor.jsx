// A tool permission: the approval policy and its allow and deny lists. The URL pattern
// lists pass the service's regular-expression check before the permission is kept.
import { useEffect, useState } from 'react';
import { PORT_LISTS, REGEX_LISTS, TEXT_LISTS, draftOf, lines, permissionOf } from './permission.js';
import { quiet } from './service.js';

export function PermissionEditor({ value, onChange, name }) {
  const [draft, setDraft] = useState(() => draftOf(value));
  const [error, setError] = useState('');
  const [kept, setKept] = useState(false);
  const shown = JSON.stringify(value || null);
  useEffect(() => {
    setDraft(draftOf(value));
    setError('');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);

  const set = (key, v) => {
    setDraft((d) => ({ ...d, [key]: v }));
    setKept(false);
  };
  const apply = async () => {
    for (const key of REGEX_LISTS) {
      const patterns = lines(draft[key]);
      if (!patterns.some(Boolean)) continue;
      const got = await quiet('ValidateRegexPatterns', patterns);
      const result = got.value;
      if (got.error || !result || !result.valid) {
        setError(`${key}: ${(result && result.error) || got.error}`);
        return;
      }
    }
    const made = permissionOf(draft);
    if (made.error) {
      setError(made.error);
      return;
    }
    setError('');
    setKept(true);
    onChange(made.permission);
  };

  return (
    <div className="or-st-permission" data-permission={name}>
      <label className="or-st-field">
        <span>Approval policy</span>
        <select value={draft.approval_policy} onChange={(e) => set('approval_policy', e.target.value)}>
          <option value="">From the level above</option>
          <option value="allow">allow (allowed unless denied)</option>
          <option value="deny">deny (denied unless allowed)</option>
        </select>
      </label>
      {TEXT_LISTS.map(([key, label]) => (
        <label className="or-st-field" key={key}>
          <span>{label}</span>
          <textarea rows={2} data-list={key} value={draft[key]} placeholder="One per line"
                    onChange={(e) => set(key, e.target.value)} />
        </label>
      ))}
      {PORT_LISTS.map(([key, label]) => (
        <label className="or-st-field" key={key}>
          <span>{label}</span>
          <input type="text" data-list={key} value={draft[key]} placeholder="443, 8080"
                 onChange={(e) => set(key, e.target.value)} />
        </label>
      ))}
      {error ? <p className="or-st-error" role="alert">{error}</p> : null}
      <div className="or-st-row">
        <button type="button" className="or-button" data-action="apply-permission" onClick={apply}>
          Apply permission
        </button>
        {kept ? <span className="or-muted">Kept</span> : null}
      </div>
    </div>
  );
}
