// A flow the Studio handed over, in place of the pickers: its name, the models it talks to
// and the tools they are offered, as the next message will find them. Leaving it goes back
// to the pickers' flow.
import { toolOfferText } from '../../kit/toolOffer.js';

export function StudioFlowBar({ flow, onLeave, disabled = false }) {
  const pairs = flow.providerModelPairs || [];
  return (
    <div className="or-wb-studio-flow" data-role="studio-flow">
      <span className="or-wb-flow-note" data-role="custom-flow">Flow from the Studio</span>
      <dl>
        <div>
          <dt>Flow</dt>
          <dd data-role="flow-name">{flow.name || 'Unnamed flow'}</dd>
        </div>
        <div>
          <dt>Models</dt>
          <dd data-role="flow-models">{pairs.length ? pairs.join(', ') : 'None'}</dd>
        </div>
        <div>
          <dt>Tools</dt>
          <dd data-role="flow-tools">{toolOfferText(flow.tools)}</dd>
        </div>
      </dl>
      <button type="button" className="or-button or-button-secondary" data-role="leave-studio-flow"
              disabled={disabled} onClick={onLeave}>
        Use the pickers instead
      </button>
    </div>
  );
}
