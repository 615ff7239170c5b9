// The tools the flow's model may call: every tool the application offers, with the gene
// that brings it and the permission categories it needs; the choice goes to the service
// on Apply.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useDismiss } from '../../kit/useDismiss.js';
import { chosenNames, filterTools, initialChoice, toolSummary } from './tools.js';

function ToolRow({ tool, checked, onToggle }) {
  return (
    <li className="or-wb-tool" data-tool={tool.name}>
      <label title={tool.description || tool.name}>
        <input type="checkbox" checked={checked} onChange={onToggle} />
        <span className="or-wb-tool-label">{tool.label}</span>
        {tool.gene_name ? <span className="or-wb-tool-gene">{tool.gene_name}</span> : null}
      </label>
      {tool.categories && tool.categories.length ? (
        <ul className="or-wb-tool-categories" aria-label="Permissions">
          {tool.categories.map((c) => (
            <li key={c} data-category={c}>{c}</li>
          ))}
        </ul>
      ) : null}
    </li>
  );
}

// `load()` answers the inventory (null after a failure); `apply(names)` the service's
// confirmation.
export function ToolPicker({ load, apply }) {
  const [rows, setRows] = useState([]);
  const [chosen, setChosen] = useState(new Set());
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [status, setStatus] = useState('');
  const root = useRef(null);
  useDismiss(open, root, () => setOpen(false));

  const refresh = useCallback(async () => {
    const listed = await load();
    if (!Array.isArray(listed)) return;
    setRows(listed);
    setChosen(initialChoice(listed));
  }, [load]);
  useEffect(() => {
    refresh();
  }, [refresh]);

  const toggle = (name) =>
    setChosen((all) => {
      const next = new Set(all);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  const shown = filterTools(rows, search);
  const save = async () => {
    const answer = await apply(chosenNames(rows, chosen));
    await refresh();
    if (typeof answer === 'string') setStatus(answer);
  };

  return (
    <div className="or-wb-tools" ref={root} data-open={open ? 'true' : 'false'}>
      <button type="button" className="or-button or-button-secondary" data-role="tools"
              aria-expanded={open}
              onClick={() => {
                if (!open) refresh();
                setOpen(!open);
              }}>
        Tools: {toolSummary(rows.filter((r) => r.selected).length, rows.length)}
      </button>
      {open ? (
        <div className="or-wb-tools-panel or-card" role="dialog" aria-label="Tools">
          <input type="search" className="or-wb-tools-search" placeholder="Search tools…"
                 value={search} onChange={(e) => setSearch(e.target.value)} />
          <ul className="or-wb-tool-list">
            {shown.length === 0 ? <li className="or-muted">No tools found.</li> : null}
            {shown.map((t) => (
              <ToolRow key={t.name} tool={t} checked={chosen.has(t.name)}
                       onToggle={() => toggle(t.name)} />
            ))}
          </ul>
          <div className="or-wb-tools-buttons">
            <button type="button" className="or-button or-button-secondary" data-role="tools-all"
                    onClick={() => setChosen(new Set(rows.map((r) => r.name)))}>
              All
            </button>
            <button type="button" className="or-button or-button-secondary" data-role="tools-none"
                    onClick={() => setChosen(new Set())}>
              None
            </button>
            <span className="or-conv-spacer" />
            <button type="button" className="or-button" data-role="tools-apply" onClick={save}>
              Apply
            </button>
          </div>
          {status ? <p className="or-muted" data-role="tools-status">{status}</p> : null}
        </div>
      ) : null}
    </div>
  );
}
