// One block on the canvas: avatar, kind icon, name and kind, and a row per connector with
// its handle: inputs along the left edge, outputs along the right.
import { Handle, Position } from '@xyflow/react';
import { handlesOf, entryOf, nodeName } from './canvas.js';
import { useStudio } from './context.js';
import { KindIcon, avatarUrl } from './KindIcon.jsx';

function Port({ handle, type }) {
  return (
    <div className={`or-st-port or-st-port-${type}`} title={handle.label}>
      <Handle id={handle.id} type={type === 'in' ? 'target' : 'source'}
              position={type === 'in' ? Position.Left : Position.Right}
              data-handle={handle.id} data-kind={handle.connectionType} />
      <span className="or-st-port-label">{handle.label.replace(/\s+Connection$/i, '')}</span>
    </div>
  );
}

export function StudioNode({ id, type, data, selected }) {
  const { index } = useStudio();
  const entry = entryOf(index, { type, data });
  const { inputs, outputs } = handlesOf(id, entry);
  const avatar = avatarUrl(data && data.icon);
  const kind = entry ? entry.display_name || entry.label : String((data && data.blockType) || type || '');
  return (
    <div className={`or-st-node${selected ? ' or-st-node-selected' : ''}`} data-node-id={id}
         data-block-type={entry ? entry.type : type}>
      <div className="or-st-node-head">
        {avatar ? <img className="or-st-avatar" src={avatar} alt="" /> : null}
        <KindIcon entry={entry} />
        <div className="or-st-node-titles">
          <span className="or-st-node-name">{nodeName({ id, data })}</span>
          <span className="or-st-node-kind">{kind}</span>
        </div>
      </div>
      {data && data.provider && data.model ? (
        <div className="or-st-node-model">{data.provider} · {data.model}</div>
      ) : null}
      <div className="or-st-ports">
        <div className="or-st-ports-in">
          {inputs.map((h) => <Port key={h.id} handle={h} type="in" />)}
        </div>
        <div className="or-st-ports-out">
          {outputs.map((h) => <Port key={h.id} handle={h} type="out" />)}
        </div>
      </div>
    </div>
  );
}
