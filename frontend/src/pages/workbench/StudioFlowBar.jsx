// A flow the Studio handed over, in place of the pickers: its name, the models it talks to
// and the tools they are offered, as the next message will find them. Leaving it goes back
// to the pickers' flow.
import { toolCount } from './flowState.js';

export function StudioFlowBar({ flow, onLeave, disabled = false }) {
  const pairs = flow.providerModelPairs || [];
  const tools = flow.toolNames || [];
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
          <dd>
            {tools.length ? (
              <details data-role="flow-tools">
                <summary>{toolCount(tools)}</summary>
                <ul>
                  {tools.map((t) => (
                    <li key={t}>{t}</li>
                  ))}
                </ul>
              </details>
            ) : (
              <span data-role="flow-tools">{toolCount(tools)}</span>
            )}
          </dd>
        </div>
      </dl>
      <button type="button" className="or-button or-button-secondary" data-role="leave-studio-flow"
              disabled={disabled} onClick={onLeave}>
        Use the pickers instead
      </button>
    </div>
  );
}
