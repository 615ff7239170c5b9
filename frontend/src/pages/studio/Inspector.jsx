// The inspector of the chosen node, built from its kind's node template, and of the
// chosen edge. Every node edit is also told to the service, which checks it.
import { useEffect, useState } from 'react';
import { fetchProviderModels, listReadyProviders } from '../../kit/providerService.js';
import { AgentsEditor } from './AgentsEditor.jsx';
import { CodeEditor } from './CodeEditor.jsx';
import { EDGE_STYLES, DEFAULT_STROKE, edgeFilter, nodeName } from './canvas.js';
import { useDraft } from './draft.js';
import { controlOf, flagValue, jsonText, numberValue, parseJsonList } from './fields.js';
import { avatarUrl } from './KindIcon.jsx';
import { PermissionEditor } from './PermissionEditor.jsx';
import { quiet, useLint } from './service.js';
import { SuggestField } from './SuggestField.jsx';
import { ToolSelection } from './ToolSelection.jsx';

const str = (v) => (v === undefined || v === null ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v));

function NameField({ node, onRename }) {
  const [text, setText] = useState(nodeName(node));
  const [error, setError] = useState('');
  useEffect(() => {
    setText(nodeName(node));
    setError('');
  }, [node.id]);
  const commit = () => {
    const why = onRename(text);
    setError(why || '');
  };
  return (
    <label className="or-st-field">
      <span>Name</span>
      <input type="text" name="name" value={text} onChange={(e) => setText(e.target.value)} onBlur={commit}
             onKeyDown={(e) => e.key === 'Enter' && commit()} />
      {error ? <span className="or-st-error" role="alert">{error}</span> : null}
    </label>
  );
}

// A text field or area of the inspector; `onChange` hears the text once typing pauses.
function DraftText({ multiline = false, value, onChange, ...rest }) {
  const draft = useDraft(value, onChange);
  const props = { ...rest, value: draft.text, onChange: (e) => draft.change(e.target.value), onBlur: draft.flush };
  return multiline ? <textarea {...props} /> : <input type="text" {...props} />;
}

function JsonListField({ value, onChange, name }) {
  const [text, setText] = useState(jsonText(value));
  const [error, setError] = useState('');
  return (
    <>
      <textarea rows={6} name={name} className="or-st-mono" value={text} onChange={(e) => setText(e.target.value)}
                onBlur={() => {
                  const got = parseJsonList(text);
                  setError(got.error || '');
                  if (!got.error) onChange(got.value);
                }} />
      {error ? <span className="or-st-error">{error}</span> : null}
    </>
  );
}

function ProviderField({ value, onChange, name }) {
  const [providers, setProviders] = useState([]);
  useEffect(() => {
    listReadyProviders().then((list) => setProviders(list.map((p) => p.name)));
  }, []);
  return <SuggestField name={name} placeholder="Select a provider" value={str(value)} suggestions={providers}
                       onChange={onChange} />;
}

function ModelField({ provider, value, onChange, name }) {
  const [models, setModels] = useState([]);
  useEffect(() => {
    let live = true;
    fetchProviderModels(provider).then((m) => live && setModels(m));
    return () => {
      live = false;
    };
  }, [provider]);
  return <SuggestField name={name} placeholder="Select a model" value={str(value)} suggestions={models}
                       onChange={onChange} />;
}

function ExpressionField({ value, onChange }) {
  const findings = useLint('expression', value);
  return <CodeEditor name="expression" label="Expression" value={str(value)} onChange={onChange} findings={findings}
                     placeholder="Enter expression here" />;
}

function Dataspaces({ value, onChange }) {
  const [spaces, setSpaces] = useState([]);
  useEffect(() => {
    quiet('GetDataspaceInventory').then((got) => setSpaces(Array.isArray(got.value) ? got.value : []));
  }, []);
  const chosen = new Set(Array.isArray(value) ? value.map(String) : []);
  if (!spaces.length) return <p className="or-muted">No data spaces.</p>;
  return (
    <div className="or-st-checks">
      {spaces.map((s) => (
        <label key={s.name} className="or-st-check">
          <input type="checkbox" checked={chosen.has(s.name)} onChange={() => {
            const next = new Set(chosen);
            if (next.has(s.name)) next.delete(s.name);
            else next.add(s.name);
            onChange([...next]);
          }} />
          {s.label}
        </label>
      ))}
    </div>
  );
}

function Field({ field, node, inventory, onPatch, onRename }) {
  const data = node.data || {};
  const value = data[field.name];
  const set = (v) => onPatch({ [field.name]: v });
  const control = controlOf(field);
  if (field.name === 'name') return <NameField node={node} onRename={onRename} />;
  let input;
  switch (control) {
    case 'textarea':
      input = field.name === 'expression' ? <ExpressionField value={value} onChange={set} /> : (
        <DraftText multiline name={field.name} rows={field.rows || 4} placeholder={field.placeholder} value={str(value)}
                   onChange={set} />
      );
      break;
    case 'number':
      input = <DraftText inputMode="decimal" name={field.name} placeholder={field.placeholder} value={str(value)}
                         onChange={(v) => set(numberValue(v))} />;
      break;
    case 'flag':
      input = <input type="checkbox" name={field.name} checked={flagValue(value)} onChange={(e) => set(e.target.checked)} />;
      break;
    case 'select':
      input = (
        <select name={field.name} value={str(value)} onChange={(e) => set(e.target.value)}>
          <option value="">{field.placeholder || 'Choose'}</option>
          {(field.options || []).map((o) => <option key={o} value={o}>{o}</option>)}
        </select>
      );
      break;
    case 'provider':
      input = <ProviderField name={field.name} value={value} onChange={set} />;
      break;
    case 'model':
      input = <ModelField name={field.name} provider={str(data.provider || data.provider_name)} value={value} onChange={set} />;
      break;
    case 'agent-selection':
      input = <AgentsEditor value={value} onChange={set} />;
      break;
    case 'block-permission':
      input = <PermissionEditor name="block" value={value && typeof value === 'object' ? value : null}
                                onChange={(p) => set(p || undefined)} />;
      break;
    case 'tool-selection':
      input = <ToolSelection node={node} inventory={inventory || field.tools} onChange={onPatch} />;
      break;
    case 'dataspace-selection':
      input = <Dataspaces value={value} onChange={set} />;
      break;
    case 'labelset':
    case 'extractionset':
      input = <JsonListField key={node.id} name={field.name} value={value} onChange={set} />;
      break;
    default:
      input = <DraftText name={field.name} placeholder={field.placeholder} value={str(value)} onChange={set} />;
  }
  return (
    <div className="or-st-field" data-field={field.name}>
      <span>{field.label || field.name}</span>
      {input}
    </div>
  );
}

function AvatarField({ icons, value, onChange }) {
  const url = avatarUrl(value);
  return (
    <div className="or-st-field" data-field="icon">
      <span>Avatar</span>
      <div className="or-st-row">
        {url ? <img className="or-st-avatar-large" src={url} alt="" /> : null}
        <select name="icon" value={str(value)} onChange={(e) => onChange(e.target.value || undefined)}>
          <option value="">None</option>
          {str(value) && !icons.some((i) => i.id === value) ? <option value={str(value)}>{str(value)}</option> : null}
          {icons.map((i) => <option key={i.id} value={i.id}>{i.id}</option>)}
        </select>
      </div>
    </div>
  );
}

export function NodeInspector({ node, entry, inventory, icons, onPatch, onRename, onDelete }) {
  const fields = (entry && entry.node_template && entry.node_template.fields) || [{ name: 'name', label: 'Name', input_type: 'input' }];
  return (
    <section className="or-st-inspector" data-inspect-node={node.id}>
      <h2>{(entry && entry.node_template && entry.node_template.header) || (entry && entry.display_name) || 'Block'}</h2>
      {entry && entry.llm_instructions ? <p className="or-muted or-st-hint">{entry.description}</p> : null}
      {fields.map((f) => (
        <Field key={`${node.id}:${f.name}`} field={f} node={node} inventory={inventory} onPatch={onPatch} onRename={onRename} />
      ))}
      <AvatarField icons={icons || []} value={node.data && node.data.icon} onChange={(v) => onPatch({ icon: v })} />
      <button type="button" className="or-button or-button-danger" data-action="delete-node" onClick={onDelete}>
        Delete block
      </button>
    </section>
  );
}

// `onChange` takes a function from the edge as it is to the edge as it becomes, so that
// changes made one right after another all land.
export function EdgeInspector({ edge, findings, onFilter, onChange, onDelete }) {
  const data = edge.data || {};
  const style = data.edgeType || 'bezier';
  return (
    <section className="or-st-inspector" data-inspect-edge={edge.id}>
      <h2>Connection</h2>
      <p className="or-muted">{edge.source} → {edge.target}</p>
      <div className="or-st-field" data-field="filter">
        <span>Filter</span>
        <CodeEditor name="filter" label="Filter" value={edgeFilter(edge)} findings={findings} onChange={onFilter}
                    placeholder="messageSize > 10" />
      </div>
      <label className="or-st-field">
        <span>Style</span>
        <select name="edgeType" value={style} onChange={(e) => {
          const edgeType = e.target.value;
          onChange((was) => ({ ...was, data: { ...(was.data || {}), edgeType } }));
        }}>
          {EDGE_STYLES.map((s) => <option key={s} value={s}>{s}</option>)}
        </select>
      </label>
      <label className="or-st-field">
        <span>Colour</span>
        <input type="color" name="stroke" value={(edge.style && edge.style.stroke) || DEFAULT_STROKE}
               onChange={(e) => {
                 const stroke = e.target.value;
                 onChange((was) => ({ ...was, style: { ...(was.style || {}), stroke } }));
               }} />
      </label>
      <label className="or-st-check">
        <input type="checkbox" name="animated" checked={edge.animated === true}
               onChange={(e) => {
                 const animated = e.target.checked;
                 onChange((was) => ({ ...was, animated }));
               }} />
        Animated
      </label>
      <button type="button" className="or-button or-button-danger" data-action="delete-edge" onClick={onDelete}>
        Delete connection
      </button>
    </section>
  );
}
