// One setting's editor: its control by type, "Unsaved" while the control differs from
// the current value, "Save" and "Set Default" with a status line.
import { useEffect, useRef, useState } from 'react';
import { Combobox } from '../../kit/Combobox.jsx';
import {
  cleanNumberText,
  currentValue,
  defaultValue,
  differs,
  numberFieldValue,
  rangeBounds,
} from './values.js';

const SHOWN_MS = 2200;

function Control({ setting, value, onValue }) {
  const id = `or-setting-${setting.name}`;
  switch (setting.type) {
    case 'boolean':
      return (
        <label className="or-switch">
          <input id={id} type="checkbox" checked={Boolean(value)}
                 onChange={(e) => onValue(e.target.checked)} />
          <span className="or-switch-track" aria-hidden="true" />
          <span className="or-switch-text">{value ? 'True' : 'False'}</span>
        </label>
      );
    case 'range': {
      const { lower, upper, step } = rangeBounds(setting);
      return (
        <div className="or-range">
          <input id={id} type="range" min={lower} max={upper} step={step} value={value}
                 onChange={(e) => onValue(Number(e.target.value))} />
          <span className="or-range-value">Value: {value}</span>
        </div>
      );
    }
    case 'list': {
      const options = setting.list_options ?? [];
      return (
        <Combobox options={options} value={value} search={options.length > 6}
                  onChange={(v) => onValue(v)} />
      );
    }
    case 'text':
      return (
        <textarea id={id} rows={10} placeholder="Enter text..." value={value}
                  onChange={(e) => onValue(e.target.value)} />
      );
    case 'number':
      return (
        <input id={id} type="text" inputMode="decimal" placeholder="Enter number..." value={value}
               onChange={(e) => onValue(cleanNumberText(e.target.value))} />
      );
    default:
      return (
        <input id={id} type="text" placeholder="Enter value..." value={value}
               onChange={(e) => onValue(e.target.value)} />
      );
  }
}

// What the control holds, as the save sends it.
function controlValue(type, value) {
  return type === 'number' ? numberFieldValue(value) : value;
}

// `save(setting, value)` resolves once saved and rejects with the error to show.
export function SettingEditor({ setting, save, onSaved }) {
  const [current, setCurrent] = useState(() => currentValue(setting));
  const [value, setValue] = useState(() => currentValue(setting));
  const [status, setStatus] = useState({ text: '', error: false });
  const [saving, setSaving] = useState(false);
  const [resetting, setResetting] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  const unsaved = differs(setting.type, controlValue(setting.type, value), current);
  const flash = (text) => {
    setStatus({ text, error: false });
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setStatus({ text: '', error: false }), SHOWN_MS);
  };
  const stored = (v) => {
    setCurrent(v);
    onSaved?.(v);
  };

  const onSave = async () => {
    const v = controlValue(setting.type, value);
    setSaving(true);
    setStatus({ text: 'Saving...', error: false });
    try {
      await save(setting, v);
      stored(v);
      flash('Saved');
    } catch (e) {
      setStatus({ text: `Save failed: ${(e && e.message) || e}`, error: true });
    }
    setSaving(false);
  };

  const onDefault = async () => {
    const v = defaultValue(setting);
    setValue(setting.type === 'number' ? String(v) : v);
    setResetting(true);
    setStatus({ text: 'Resetting...', error: false });
    try {
      await save(setting, v);
      stored(v);
      flash('Default restored');
    } catch (e) {
      setStatus({ text: `Reset failed: ${(e && e.message) || e}`, error: true });
    }
    setResetting(false);
  };

  const busy = saving || resetting;
  return (
    <section className={unsaved ? 'or-setting is-unsaved' : 'or-setting'} data-setting={setting.name}>
      <div className="or-setting-head">
        <h3>{setting.name}</h3>
        <span className="or-setting-type">{setting.type}</span>
        <span className="or-unsaved" hidden={!unsaved || busy}>
          Unsaved
        </span>
      </div>
      {setting.description ? <p className="or-muted">{setting.description}</p> : null}
      <label className="or-setting-label" htmlFor={`or-setting-${setting.name}`}>
        Value
      </label>
      <Control setting={setting} value={value} onValue={setValue} />
      {setting.default_value ? (
        <p className="or-setting-default or-muted">Default: {setting.default_value}</p>
      ) : null}
      <div className="or-setting-foot">
        <span className={status.error ? 'or-setting-status is-error' : 'or-setting-status'}>
          {status.text}
        </span>
        <button type="button" className="or-button or-button-secondary" data-action="default"
                disabled={busy} onClick={onDefault}>
          Set Default
        </button>
        <button type="button" className="or-button" data-action="save"
                disabled={busy || !unsaved} onClick={onSave}>
          Save
        </button>
      </div>
    </section>
  );
}
