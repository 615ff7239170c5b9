// The flows an LLM block offers its model as agent tools: each names a flow file, which
// the service checks for an Input and an Output block.
import { useEffect, useState } from 'react';
import { quiet } from './service.js';

function AgentCheck({ file }) {
  const [check, setCheck] = useState(null);
  useEffect(() => {
    let live = true;
    setCheck(null);
    if (file) quiet('ValidateAgentReference', file).then((got) => live && setCheck(got.value || { valid: false, error: got.error }));
    return () => {
      live = false;
    };
  }, [file]);
  if (!file || !check) return null;
  return check.valid ? (
    <span className="or-st-ok" data-agent-check="valid">Usable: {check.name}</span>
  ) : (
    <span className="or-st-error" data-agent-check="invalid">{check.error}</span>
  );
}

export function AgentsEditor({ value, onChange }) {
  const agents = Array.isArray(value) ? value : [];
  const [files, setFiles] = useState([]);
  useEffect(() => {
    quiet('GetAvailableFlowFiles').then((got) => setFiles(Array.isArray(got.value) ? got.value : []));
  }, []);
  const set = (i, patch) => onChange(agents.map((a, j) => (j === i ? { ...a, ...patch } : a)));
  const add = () => onChange([...agents, { name: '', description: '', input_description: '', flow_file: '' }]);
  return (
    <div className="or-st-agents">
      {agents.map((a, i) => (
        <div className="or-st-agent" key={i} data-agent={i}>
          <input type="text" placeholder="Agent name" value={a.name || ''} onChange={(e) => set(i, { name: e.target.value })} />
          <select value={a.flow_file || ''} data-agent-file={i} onChange={(e) => {
            const f = files.find((x) => x.path === e.target.value);
            set(i, { flow_file: e.target.value, name: a.name || (f ? f.name : '') });
          }}>
            <option value="">Choose a flow file</option>
            {a.flow_file && !files.some((f) => f.path === a.flow_file) ? <option value={a.flow_file}>{a.flow_file}</option> : null}
            {files.map((f) => <option key={f.path} value={f.path}>{f.name} ({f.file_name})</option>)}
          </select>
          <input type="text" placeholder="What the agent does" value={a.description || ''}
                 onChange={(e) => set(i, { description: e.target.value })} />
          <input type="text" placeholder="What its input should be" value={a.input_description || ''}
                 onChange={(e) => set(i, { input_description: e.target.value })} />
          <div className="or-st-row">
            <AgentCheck file={a.flow_file} />
            <button type="button" className="or-link-button" onClick={() => onChange(agents.filter((_, j) => j !== i))}>Remove</button>
          </div>
        </div>
      ))}
      <button type="button" className="or-button or-button-secondary" data-action="add-agent" onClick={add}>
        Add agent
      </button>
    </div>
  );
}
