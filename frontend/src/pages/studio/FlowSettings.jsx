// The flow's own settings: name, description, version and the default permission of every
// tool its blocks call.
import { useState } from 'react';
import { PermissionEditor } from './PermissionEditor.jsx';

export function FlowSettings({ settings, onApply, onClose }) {
  const [draft, setDraft] = useState(settings);
  const set = (key) => (e) => setDraft((d) => ({ ...d, [key]: e.target.value }));
  return (
    <div className="or-modal-backdrop" data-kind="flow-settings" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="or-modal or-st-settings" role="dialog" aria-modal="true" aria-label="Flow settings">
        <h2 className="or-modal-title">Flow settings</h2>
        <label className="or-st-field"><span>Name</span>
          <input type="text" name="flow-name" value={draft.name} onChange={set('name')} /></label>
        <label className="or-st-field"><span>Description</span>
          <textarea rows={3} name="flow-description" value={draft.description} onChange={set('description')} /></label>
        <label className="or-st-field"><span>Version</span>
          <input type="text" name="flow-version" value={draft.version} onChange={set('version')} /></label>
        <div className="or-st-field"><span>Default tool permission</span>
          <PermissionEditor name="flow" value={draft.permission}
                            onChange={(permission) => setDraft((d) => ({ ...d, permission }))} /></div>
        <div className="or-modal-buttons">
          <button type="button" className="or-button or-button-secondary" onClick={onClose}>Cancel</button>
          <button type="button" className="or-button" data-action="apply-settings" onClick={() => onApply(draft)}>Apply</button>
        </div>
      </div>
    </div>
  );
}
