// A text field with suggestions drawn in the page: the webview's own list for <datalist>
// takes no clicks, so the suggestions are ours, picked by a click or by Down/Up and Enter.
import { useRef, useState } from 'react';
import { useDismiss } from '../../kit/useDismiss.js';

// The suggestions that hold `text`, without regard to case; all of them for an exact pick.
export function matchingSuggestions(suggestions, text) {
  const needle = String(text ?? '').toLowerCase();
  if (!needle || suggestions.includes(text)) return suggestions;
  return suggestions.filter((s) => s.toLowerCase().includes(needle));
}

export function SuggestField({ name, value, suggestions, placeholder, onChange }) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const root = useRef(null);
  const close = () => {
    setOpen(false);
    setActive(-1);
  };
  useDismiss(open, root, close);
  const shown = open ? matchingSuggestions(suggestions, value) : [];
  const pick = (s) => {
    onChange(s);
    close();
  };
  const onKeyDown = (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const list = matchingSuggestions(suggestions, value);
      if (!list.length) return;
      const step = e.key === 'ArrowDown' ? 1 : -1;
      setOpen(true);
      setActive((i) => (i + step + list.length) % list.length);
    } else if (e.key === 'Enter' && open && active >= 0 && active < shown.length) {
      e.preventDefault();
      pick(shown[active]);
    }
  };
  return (
    <span className="or-st-suggest" ref={root}>
      <input type="text" name={name} placeholder={placeholder} value={value} autoComplete="off"
             role="combobox" aria-expanded={shown.length > 0}
             onFocus={() => setOpen(true)} onBlur={close} onKeyDown={onKeyDown}
             onChange={(e) => {
               setOpen(true);
               setActive(-1);
               onChange(e.target.value);
             }} />
      {shown.length ? (
        <ul className="or-st-suggestions" role="listbox" data-for={name}>
          {shown.map((s, i) => (
            <li key={s} role="option" data-value={s} aria-selected={i === active}
                className={i === active ? 'is-active' : undefined}
                // Pressing would take the focus from the field and close the list first.
                onMouseDown={(e) => e.preventDefault()}
                onClick={(e) => {
                  e.preventDefault();
                  pick(s);
                }}>
              {s}
            </li>
          ))}
        </ul>
      ) : null}
    </span>
  );
}
