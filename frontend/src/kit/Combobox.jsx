// The shared drop-down: a trigger with the chosen option (or the placeholder) and a panel
// with an optional search field and the options. Used by the settings, secrets and
// providers pages. `empty` says why there are no options at all, where the page knows.
import { useEffect, useMemo, useRef, useState } from 'react';
import { filterOptions, keptValue, normalizeOptions } from './combobox.js';
import { useDismiss } from './useDismiss.js';

export function Combobox({
  options,
  value,
  onChange,
  placeholder = 'Select…',
  search = true,
  disabled = false,
  className = '',
  empty = '',
}) {
  const list = useMemo(() => normalizeOptions(options), [options]);
  const chosen = keptValue(list, value);
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const root = useRef(null);
  const field = useRef(null);
  const trigger = useRef(null);

  const close = () => {
    setOpen(false);
    setText('');
  };
  useEffect(() => {
    if (disabled) close();
  }, [disabled]);
  useEffect(() => {
    if (open) field.current?.focus();
  }, [open]);
  useDismiss(open, root, (how) => {
    close();
    // After Escape the keys go on where they were; a press outside puts the focus where it
    // pressed.
    if (how === 'escape') trigger.current?.focus();
  });

  const shown = filterOptions(list, text);
  const label = list.find((o) => o.value === chosen)?.label;
  return (
    <div className={`or-combobox ${className}`} ref={root} data-open={open ? 'true' : 'false'}>
      <button
        type="button"
        ref={trigger}
        className="or-combobox-trigger"
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => (open ? close() : setOpen(true))}
      >
        <span className={label ? 'or-combobox-value' : 'or-combobox-placeholder'}>
          {label ?? placeholder}
        </span>
        <span className="or-combobox-mark" aria-hidden="true">
          ▾
        </span>
      </button>
      {open ? (
        <div className="or-combobox-panel">
          {search ? (
            <input
              ref={field}
              className="or-combobox-search"
              type="text"
              placeholder="Search…"
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          ) : null}
          <ul className="or-combobox-options" role="listbox">
            {shown.length === 0 ? (
              <li className="or-combobox-empty">
                {list.length === 0 && empty ? empty : 'No matching options'}
              </li>
            ) : (
              shown.map((o) => (
                <li
                  key={o.value}
                  role="option"
                  aria-selected={o.value === chosen}
                  data-value={o.value}
                  className={o.value === chosen ? 'or-combobox-option is-chosen' : 'or-combobox-option'}
                  onClick={(e) => {
                    // Pages place the drop-down inside a <label>, whose default action would
                    // click the trigger again and reopen the list.
                    e.preventDefault();
                    close();
                    onChange?.(o.value);
                  }}
                >
                  {o.label}
                </li>
              ))
            )}
          </ul>
        </div>
      ) : null}
    </div>
  );
}
