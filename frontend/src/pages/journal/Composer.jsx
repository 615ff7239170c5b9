// The entry composer above an open journal: a text area with Markdown buttons and keys.
import { useRef, useState } from 'react';
import { FORMATS, wrapSelection } from './format.js';

const BUTTONS = [
  ['bold', 'B', 'Bold (Ctrl+B)'],
  ['italic', 'I', 'Italic (Ctrl+I)'],
  ['code', '</>', 'Inline code'],
  ['link', '🔗', 'Link'],
  ['list', '• List', 'Bullet list'],
  ['heading', 'H3', 'Heading'],
];

export function Composer({ onSave }) {
  const [text, setText] = useState('');
  const [label, setLabel] = useState('Save entry');
  const [busy, setBusy] = useState(false);
  const area = useRef(null);
  const blank = text.trim() === '';

  const insert = (kind) => {
    const node = area.current;
    const start = node ? node.selectionStart : text.length;
    const end = node ? node.selectionEnd : text.length;
    const next = wrapSelection(text, start, end, FORMATS[kind]);
    setText(next.value);
    requestAnimationFrame(() => {
      if (!area.current) return;
      area.current.focus();
      area.current.setSelectionRange(next.caret, next.caret);
    });
  };

  const save = async () => {
    if (blank || busy) return;
    setBusy(true);
    setLabel('Saving…');
    const ok = await onSave(text.trim());
    if (ok) {
      setText('');
      setLabel('Saved!');
      setTimeout(() => {
        setLabel('Save entry');
        setBusy(false);
      }, 1200);
    } else {
      setLabel('Save entry');
      setBusy(false);
    }
  };

  const onKey = (e) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    const key = e.key.toLowerCase();
    if (key === 'b' || key === 'i') {
      e.preventDefault();
      insert(key === 'b' ? 'bold' : 'italic');
    } else if (e.key === 'Enter') {
      e.preventDefault();
      save();
    }
  };

  return (
    <div className="or-composer">
      <div className="or-composer-toolbar">
        {BUTTONS.map(([kind, text, title]) => (
          <button type="button" key={kind} data-format={kind} title={title}
                  className="or-button or-button-secondary" onClick={() => insert(kind)}>
            {text}
          </button>
        ))}
      </div>
      <textarea ref={area} value={text} placeholder="Write a new entry… (Markdown supported)"
                onChange={(e) => setText(e.target.value)} onKeyDown={onKey} rows={4} />
      <button type="button" className="or-button" data-role="save-entry"
              disabled={blank || busy} onClick={save}>
        {label}
      </button>
    </div>
  );
}
