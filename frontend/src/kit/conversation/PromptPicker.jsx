// The prompt picker: a registered prompt chosen from the list asks for its arguments, when
// it has any, and its text goes into the message. The service calls come as props, so
// every page that chats with a flow uses the same picker.
import { useCallback, useEffect, useState } from 'react';
import { Combobox } from '../Combobox.jsx';
import { promptArgs, promptFields, promptOptions } from './prompts.js';

function Field({ field, value, onChange }) {
  const id = `or-prompt-arg-${field.name}`;
  return (
    <label className="or-conv-prompt-field" htmlFor={id}>
      <span>
        {field.name}
        {field.required ? <span className="or-conv-required"> *</span> : null}
      </span>
      {field.choices.length ? (
        <select id={id} data-arg={field.name} value={value} onChange={(e) => onChange(e.target.value)}>
          {field.required ? null : <option value="">—</option>}
          {field.choices.map((c) => (
            <option key={c} value={c}>{c}</option>
          ))}
        </select>
      ) : (
        <input id={id} type="text" data-arg={field.name} value={value}
               onChange={(e) => onChange(e.target.value)} />
      )}
      {field.description ? <small className="or-muted">{field.description}</small> : null}
    </label>
  );
}

// `listPrompts()`, `getParameters(name)` and `getText(name, args)` answer what the
// Workbench service's methods of those names answer (null after a failure);
// `onInsert(text)` puts the text into the message.
export function PromptPicker({ listPrompts, getParameters, getText, onInsert, disabled = false }) {
  const [options, setOptions] = useState([]);
  const [chosen, setChosen] = useState('');
  const [fields, setFields] = useState([]);
  const [values, setValues] = useState({});

  const refresh = useCallback(async () => {
    setOptions(promptOptions(await listPrompts()));
  }, [listPrompts]);
  useEffect(() => {
    refresh();
  }, [refresh]);

  const close = () => {
    setChosen('');
    setFields([]);
    setValues({});
  };
  const insert = async (name, args) => {
    const text = await getText(name, args);
    if (typeof text === 'string') onInsert(text);
    close();
  };
  const choose = async (name) => {
    setChosen(name);
    const params = await getParameters(name);
    if (params === null) return close();
    const wanted = promptFields(params);
    if (wanted.length === 0) return insert(name, {});
    setFields(wanted);
    setValues(Object.fromEntries(wanted.map((f) => [f.name, f.value])));
  };
  const missing = fields.some((f) => f.required && !String(values[f.name] ?? '').trim());

  return (
    <div className="or-conv-prompts" data-role="prompt-picker">
      <Combobox options={options} value={chosen} onChange={choose} placeholder="Insert prompt…"
                disabled={disabled || options.length === 0} className="or-conv-prompt-choice" />
      {chosen && fields.length ? (
        <form className="or-conv-prompt-form or-card" data-prompt={chosen}
              onSubmit={(e) => {
                e.preventDefault();
                if (!missing) insert(chosen, promptArgs(values));
              }}>
          <h3>{chosen}</h3>
          {fields.map((f) => (
            <Field key={f.name} field={f} value={values[f.name] ?? ''}
                   onChange={(v) => setValues((all) => ({ ...all, [f.name]: v }))} />
          ))}
          <div className="or-conv-prompt-buttons">
            <button type="button" className="or-button or-button-secondary" data-role="prompt-cancel"
                    onClick={close}>
              Cancel
            </button>
            <button type="submit" className="or-button" data-role="prompt-insert" disabled={missing}>
              Insert
            </button>
          </div>
        </form>
      ) : null}
    </div>
  );
}
