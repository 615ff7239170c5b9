// The tools an LLM block offers its model: every tool, or only those chosen here, each
// with the settings and secrets variants of its gene and a permission of its own.
import { useEffect, useMemo, useState } from 'react';
import { PermissionEditor } from './PermissionEditor.jsx';
import { quiet } from './service.js';
import { selectionOf, selectionPatch } from './tools.js';
import { toolOfferText } from '../../kit/toolOffer.js';

function Variants({ tool, gene, onChange }) {
  const [variants, setVariants] = useState(null);
  useEffect(() => {
    let live = true;
    if (!gene) return undefined;
    quiet('GetToolVariants', gene).then((got) => live && setVariants(got.value || null));
    return () => {
      live = false;
    };
  }, [gene]);
  if (!gene || !variants) return null;
  const select = (key, list) => (
    <select value={tool[key] || ''} data-variant={key} onChange={(e) => onChange({ ...tool, [key]: e.target.value })}>
      {(list || ['']).map((v) => <option key={v} value={v}>{v || 'default'}</option>)}
    </select>
  );
  return (
    <div className="or-st-row or-st-variants">
      <label>Settings {select('settings_variant', variants.settings_variants)}</label>
      <label>Secrets {select('secrets_variant', variants.secrets_variants)}</label>
    </div>
  );
}

// What the block will offer its model once saved, as the service counts it for Run Flows,
// the interactive window and the Workbench; asked again whenever the selection changes, and
// each time the block is shown, as genes that load meanwhile add tools.
function Offer({ node }) {
  const [offer, setOffer] = useState(null);
  const d = node.data || {};
  const key = JSON.stringify([node.type, d.blockType, d.toolsPinned, d.tools, d.tool_selection, d.storedToolSelection]);
  useEffect(() => {
    let live = true;
    quiet('GetNodeToolOffer', { id: node.id, type: node.type, data: d }).then((got) => live && setOffer(got.value || null));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return <p className="or-muted" data-role="tool-offer">The block offers {offer ? toolOfferText(offer) : '…'}.</p>;
}

export function ToolSelection({ node, inventory, onChange }) {
  const data = node.data || {};
  const { pinned, tools } = selectionOf(data);
  const [query, setQuery] = useState('');
  const [open, setOpen] = useState('');
  const byName = useMemo(() => new Map((inventory || []).map((t) => [t.name, t])), [inventory]);
  const chosen = new Map(tools.map((t) => [t.name, t]));
  const shown = (inventory || []).filter((t) =>
    `${t.name} ${t.description || ''}`.toLowerCase().includes(query.trim().toLowerCase()));
  const commit = (p, list) => onChange(selectionPatch(p, list));
  const toggle = (name) =>
    commit(pinned, chosen.has(name) ? tools.filter((t) => t.name !== name) : [...tools, { name }]);
  const replace = (tool) => commit(pinned, tools.map((t) => (t.name === tool.name ? tool : t)));

  return (
    <div className="or-st-tools">
      <label className="or-st-check">
        <input type="checkbox" checked={pinned} data-action="pin-tools"
               onChange={(e) => commit(e.target.checked, tools)} />
        Offer only the tools chosen here
      </label>
      <Offer node={node} />
      {pinned ? (
        <>
          <input type="search" placeholder="Search tools" value={query} onChange={(e) => setQuery(e.target.value)} />
          <ul className="or-st-tool-list">
            {tools.filter((t) => !byName.has(t.name)).map((t) => (
              <li key={t.name} className="or-st-tool or-st-tool-missing">
                <label><input type="checkbox" checked onChange={() => toggle(t.name)} /> {t.name} (missing)</label>
              </li>
            ))}
            {shown.map((t) => {
              const picked = chosen.get(t.name);
              return (
                <li key={t.name} className="or-st-tool" data-tool={t.name}>
                  <label title={t.description}>
                    <input type="checkbox" checked={Boolean(picked)} onChange={() => toggle(t.name)} />
                    <span className="or-st-tool-provider">{t.provider}</span> {t.label}
                  </label>
                  {picked ? (
                    <div className="or-st-tool-more">
                      <Variants tool={picked} gene={t.gene_name} onChange={replace} />
                      <button type="button" className="or-link-button"
                              onClick={() => setOpen(open === t.name ? '' : t.name)}>
                        {picked.permission ? 'Permission (set)' : 'Permission'}
                      </button>
                      {open === t.name ? (
                        <PermissionEditor name={`tool:${t.name}`} value={picked.permission || null}
                                          onChange={(permission) => replace({ ...picked, permission: permission || undefined })} />
                      ) : null}
                    </div>
                  ) : null}
                </li>
              );
            })}
          </ul>
        </>
      ) : null}
    </div>
  );
}
