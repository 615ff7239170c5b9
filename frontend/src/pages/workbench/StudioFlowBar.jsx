// A flow the Studio handed over, in place of the pickers: its name, the models it talks to
// and the tools they are offered, as the next message will find them. Leaving it goes back
// to the pickers' flow.
import { ModelsAndTools } from '../../kit/ModelsAndTools.jsx';

export function StudioFlowBar({ flow, onLeave, disabled = false }) {
  return (
    <div className="or-wb-studio-flow" data-role="studio-flow">
      <span className="or-wb-flow-note" data-role="custom-flow">Flow from the Studio</span>
      <dl>
        <div>
          <dt>Flow</dt>
          <dd data-role="flow-name">{flow.name || 'Unnamed flow'}</dd>
        </div>
        <ModelsAndTools pairs={flow.providerModelPairs} tools={flow.tools} rolePrefix="flow-" />
      </dl>
      <button type="button" className="or-button or-button-secondary" data-role="leave-studio-flow"
              disabled={disabled} onClick={onLeave}>
        Use the pickers instead
      </button>
    </div>
  );
}
