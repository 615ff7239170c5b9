// One connection: its path in the chosen style and colour, a badge with its kind and the
// filter as its label; marked while its filter does not pass the lint.
import { BaseEdge, EdgeLabelRenderer, getBezierPath, getSmoothStepPath, getStraightPath } from '@xyflow/react';
import { DEFAULT_STROKE, edgeFilter, kindLabel } from './canvas.js';
import { useStudio } from './context.js';

function pathOf(style, geometry) {
  if (style === 'straight') return getStraightPath(geometry);
  if (style === 'step') return getSmoothStepPath({ ...geometry, borderRadius: 0 });
  return getBezierPath(geometry);
}

export function StudioEdge(props) {
  const { id, source, sourceHandleId: sourceHandle, data, style, selected, markerEnd } = props;
  const { index, nodeKinds, edgeFindings } = useStudio();
  const [path, labelX, labelY] = pathOf(data && data.edgeType, {
    sourceX: props.sourceX,
    sourceY: props.sourceY,
    targetX: props.targetX,
    targetY: props.targetY,
    sourcePosition: props.sourcePosition,
    targetPosition: props.targetPosition,
  });
  const filter = edgeFilter(props);
  const kind = kindLabel(index, nodeKinds.get(source), sourceHandle);
  const invalid = (edgeFindings[id] || []).length > 0;
  const stroke = (style && style.stroke) || DEFAULT_STROKE;
  return (
    <>
      <BaseEdge id={id} path={path} markerEnd={markerEnd}
                className={invalid ? 'or-st-edge-invalid' : undefined}
                style={{ stroke: invalid ? undefined : stroke, strokeWidth: selected ? 3 : 2 }} />
      <EdgeLabelRenderer>
        <div className={`or-st-edge-label${invalid ? ' or-st-edge-label-invalid' : ''}${selected ? ' or-st-edge-label-selected' : ''}`}
             data-edge-id={id} data-source-handle={sourceHandle || ''} data-invalid={invalid ? 'true' : 'false'}
             data-edge-style={(data && data.edgeType) || 'bezier'} data-stroke={stroke} data-animated={props.animated ? 'true' : 'false'}
             style={{ transform: `translate(-50%, -50%) translate(${labelX}px, ${labelY}px)` }}>
          <span className="or-st-edge-kind">{kind}</span>
          {filter ? <span className="or-st-edge-filter">{filter}</span> : null}
        </div>
      </EdgeLabelRenderer>
    </>
  );
}
