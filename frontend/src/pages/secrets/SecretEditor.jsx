// One secret's editor: a masked field with the eye toggle, "Unsaved" while the field
// differs from the stored value, "Save", and "Clear" behind its own confirmation panel.
import { useEffect, useRef, useState } from 'react';
import { ThemeIcon } from '../../kit/ThemeIcon.jsx';

const SHOWN_MS = 1500;

function ClearPanel({ name, onCancel, onClear }) {
  return (
    <div className="or-clear-backdrop" onClick={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="or-clear-panel or-card" role="dialog" aria-labelledby="or-clear-title">
        <h3 id="or-clear-title">Clear Secret</h3>
        <p>
          Are you sure you want to clear the secret value for <strong>{name}</strong>?
        </p>
        <p className="or-clear-warning">This action will permanently remove the stored value.</p>
        <div className="or-modal-buttons">
          <button type="button" className="or-button or-button-secondary" data-action="cancel-clear"
                  onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="or-button or-button-danger" data-action="confirm-clear"
                  onClick={onClear}>
            Clear Secret
          </button>
        </div>
      </div>
    </div>
  );
}

// `save(value)` resolves true once stored (false when nothing could be sent) and rejects
// with the error; `failed(prefix, e)` shows a failure.
export function SecretEditor({ name, stored, save, failed }) {
  const [loaded, setLoaded] = useState(stored);
  const [value, setValue] = useState(stored);
  const [visible, setVisible] = useState(false);
  const [saveLabel, setSaveLabel] = useState('Save');
  const [clearLabel, setClearLabel] = useState('Clear');
  const [asking, setAsking] = useState(false);
  const timers = useRef([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later = (fn) => timers.current.push(setTimeout(fn, SHOWN_MS));

  // What the last Save said beside the field, when the button's label cannot say it.
  const [note, setNote] = useState('');
  const onSave = async () => {
    const v = value;
    if (!v.trim()) {
      // An empty Save would clear the secret without the question Clear asks first.
      setNote(loaded ? 'Nothing saved: the field is empty. Use Clear to remove the secret.'
                     : 'Nothing saved: enter a value first.');
      return;
    }
    setNote('');
    setSaveLabel('Saving...');
    try {
      if (!(await save(v))) {
        setSaveLabel('Save');
        return;
      }
      setLoaded(v);
      setSaveLabel('Saved!');
      later(() => setSaveLabel('Save'));
    } catch (e) {
      setSaveLabel('Save');
      await failed('Failed to save secret: ', e);
    }
  };

  const onClear = async () => {
    setAsking(false);
    setClearLabel('Clearing...');
    try {
      if (!(await save(''))) {
        setClearLabel('Clear');
        return;
      }
      setLoaded('');
      setValue('');
      setClearLabel('Cleared!');
      later(() => setClearLabel('Clear'));
    } catch (e) {
      setClearLabel('Clear');
      await failed('Failed to clear secret: ', e);
    }
  };

  return (
    <section className="or-secret" data-secret={name}>
      <div className="or-secret-head">
        <h3>{name}</h3>
        <span className="or-secret-state" data-state={loaded ? 'set' : 'unset'}>
          {loaded ? 'Set' : 'Not set'}
        </span>
        <span className="or-unsaved" hidden={value === loaded}>
          Unsaved
        </span>
      </div>
      <p className="or-muted">Secret value for {name}</p>
      <div className="or-secret-row">
        <input type={visible ? 'text' : 'password'} className="or-secret-field" value={value}
               placeholder={`Enter ${name}...`} autoComplete="off" spellCheck={false}
               onChange={(e) => {
                 setValue(e.target.value);
                 setNote('');
               }} />
        <button type="button" className="or-eye" title="Toggle secret visibility"
                aria-pressed={visible} onClick={() => setVisible(!visible)}>
          <ThemeIcon group="actions" name={visible ? 'eyeOff' : 'eye'} size={18} />
        </button>
        <button type="button" className="or-button" data-action="save"
                disabled={saveLabel !== 'Save'} onClick={onSave}>
          {saveLabel}
        </button>
        <button type="button" className="or-button or-button-secondary" data-action="clear"
                disabled={clearLabel !== 'Clear'} onClick={() => setAsking(true)}>
          {clearLabel}
        </button>
      </div>
      {note ? (
        <p className="or-secret-note" role="status">
          {note}
        </p>
      ) : null}
      {asking ? <ClearPanel name={name} onCancel={() => setAsking(false)} onClear={onClear} /> : null}
    </section>
  );
}
