// The Studio's toolbar: new, open, the flow-file lists, gene flows, import, save, debug,
// arrange and the flow's settings.
import { useEffect, useRef, useState } from 'react';
import { Icon } from '../../kit/Header.jsx';
import { quiet } from './service.js';

function Button({ action, icon, group = 'studio', children, onClick, disabled }) {
  return (
    <button type="button" className="or-st-tool-button" data-action={action} onClick={onClick} disabled={disabled}>
      <Icon group={group} name={icon} size={16} />
      <span>{children}</span>
    </button>
  );
}

// A button with a list that is read when it opens. An item's detail (a file's full path, a
// gene flow's description) is a line of the item, not a title: the window's native tooltip
// outlived the menu after a pick and stayed over the canvas as a dark band.
function Menu({ action, icon, label, load, onPick, empty }) {
  const [items, setItems] = useState(null);
  const root = useRef(null);
  useEffect(() => {
    if (items === null) return undefined;
    const close = (e) => {
      if (root.current && !root.current.contains(e.target)) setItems(null);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [items]);
  const toggle = async () => {
    if (items !== null) {
      setItems(null);
      return;
    }
    setItems([]);
    setItems(await load());
  };
  return (
    <div className="or-st-menu" ref={root}>
      <Button action={action} icon={icon} onClick={toggle}>{label}</Button>
      {items !== null ? (
        <ul className="or-st-menu-list" role="menu" data-menu={action}>
          {items.length === 0 ? <li className="or-muted">{empty}</li> : null}
          {items.map((item) => (
            <li key={item.key}>
              <button type="button" role="menuitem" data-menu-item={item.key}
                      onClick={() => {
                        setItems(null);
                        onPick(item);
                      }}>
                <span data-role="label">{item.label}</span>
                {item.detail ? <span className="or-muted or-st-menu-detail">{item.detail}</span> : null}
                {item.note ? <span className="or-muted">{item.note}</span> : null}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

const fileItems = (list) =>
  (Array.isArray(list) ? list : []).map((f) => ({
    key: f.path,
    label: f.name,
    detail: f.path,
    note: f.modified ? new Date(f.modified).toLocaleString() : '',
  }));

export function Toolbar({ flowName, busy, done, onNew, onOpen, onOpenPath, onOpenGene, onImport, onSave, onDebug, onArrange, onSettings }) {
  return (
    <div className="or-st-toolbar" role="toolbar" aria-label="Flow" data-busy={busy} data-done={done}
         aria-busy={busy ? 'true' : 'false'}>
      <Button action="new" icon="new" onClick={onNew}>New</Button>
      <Button action="open" icon="open" onClick={onOpen}>Open</Button>
      <Menu action="recent" icon="recent" label="Recent" empty="No flow files yet."
            load={async () => fileItems((await quiet('ListRecentFlows', 10)).value)}
            onPick={(item) => onOpenPath(item.key)} />
      <Menu action="all-files" icon="open" label="All files" empty="No flow files yet."
            load={async () => fileItems((await quiet('ListAllFlows')).value)}
            onPick={(item) => onOpenPath(item.key)} />
      <Menu action="gene-flows" icon="gene" label="Gene flows" empty="No gene offers a flow."
            load={async () =>
              ((await quiet('ListRegistryFlows')).value || []).map((f) => ({
                key: f.name,
                label: f.name,
                detail: f.description,
              }))}
            onPick={(item) => onOpenGene(item.key)} />
      <Button action="import" icon="import" onClick={onImport}>Import</Button>
      <span className="or-st-toolbar-gap" />
      <span className="or-st-flow-name" data-flow-name>{flowName}</span>
      <Button action="settings" icon="settings" onClick={onSettings}>Settings</Button>
      <Button action="arrange" icon="arrange" onClick={onArrange}>Arrange</Button>
      <Button action="save" icon="save" group="actions" onClick={onSave}>Save</Button>
      <Button action="debug" icon="debug" onClick={onDebug}>Debug</Button>
    </div>
  );
}
