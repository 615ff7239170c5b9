// The extra headers of a provider as editable rows; credential-like values stay masked until
// the eye button asks the service for them.
import { useRef } from 'react';
import { ThemeIcon } from '../../kit/ThemeIcon.jsx';
import { duplicateRows } from './model.js';

const DUPLICATE = 'Duplicate header — this will overwrite the earlier entry';

export function HeaderEditor({ rows, setRows, reveal }) {
  const list = useRef(null);
  const dup = duplicateRows(rows);
  const change = (i, patch) => setRows(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const add = () => {
    setRows([...rows, { name: '', value: '' }]);
    requestAnimationFrame(() => {
      const fields = list.current?.querySelectorAll('[data-field=header-name]');
      fields?.[fields.length - 1]?.focus();
    });
  };
  const show = async (i) => {
    const r = rows[i];
    if (!r.masked) return;
    const value = reveal ? await reveal(r.name) : null;
    if (value !== null && value !== undefined) change(i, { value, masked: false });
  };
  return (
    <div className="or-header-editor" ref={list}>
      {rows.map((r, i) => (
        <div key={i} className={dup.has(i) ? 'or-header-row or-duplicate' : 'or-header-row'}
             data-header-row={i} data-duplicate={dup.has(i) ? 'true' : 'false'}
             title={dup.has(i) ? DUPLICATE : undefined}>
          <input data-field="header-name" placeholder="Header name" value={r.name}
                 onChange={(e) => change(i, { name: e.target.value })} />
          <input data-field="header-value" placeholder="Value" value={r.value}
                 type={r.masked ? 'password' : 'text'}
                 onChange={(e) => change(i, { value: e.target.value, masked: false })} />
          {r.masked ? (
            <button type="button" className="or-icon-button" title="Show value"
                    data-role="reveal-header" onClick={() => show(i)}>
              <ThemeIcon group="actions" name="eye" />
            </button>
          ) : null}
          <button type="button" className="or-icon-button" title="Remove this header"
                  data-role="remove-header" onClick={() => setRows(rows.filter((_, j) => j !== i))}>
            ×
          </button>
        </div>
      ))}
      <button type="button" className="or-button or-button-secondary" data-role="add-header"
              onClick={add}>
        Add Header
      </button>
    </div>
  );
}
