// The canvas records of the Studio: nodes and edges as the canvas draws them and as the
// Studio service reads them back. The page keeps block names as node ids, so a node's id,
// its edges' ends and its handle ids always follow the block's name; and it sends every
// node with the connectors of its palette entry, so the service knows each edge's kind.

export const DEFAULT_CONNECTION = 20007;
export const DEFAULT_STROKE = '#b1b1b7';
export const EDGE_STYLES = ['bezier', 'straight', 'step'];
export const EDGE_TYPE = 'studio-edge';

const text = (value) => (value === undefined || value === null ? '' : String(value).trim());

export function firstNonEmpty(...values) {
  for (const v of values) {
    const t = text(v);
    if (t) return t;
  }
  return '';
}

// The id of a handle: node id, direction and the connector's key, joined by "-".
export function handleId(nodeId, direction, connector, index) {
  const node = text(nodeId) || 'node';
  const dir = String(direction).toLowerCase() === 'out' ? 'out' : 'in';
  const kind = Number(connector.connectionType) || 0;
  const key = firstNonEmpty(connector.handleId, connector.label) || (kind ? String(kind) : String(index));
  return `${node}-${dir}-${key}`;
}

// A palette entry's connectors of one side ("allowed_inputs", "allowed_outputs") in the
// form the service reads them from a node.
export function connectorsOf(entry, side) {
  const list = (entry && entry[side]) || [];
  return list
    .filter((c) => c && firstNonEmpty(c.handle_id, c.handleId))
    .map((c) => ({
      handleId: firstNonEmpty(c.handle_id, c.handleId),
      label: text(c.label),
      connectionType: Number(c.connection_type ?? c.connectionType) || DEFAULT_CONNECTION,
    }));
}

// The handles a node of `entry` draws: id, label and kind of each, per side.
export function handlesOf(nodeId, entry) {
  const side = (name, dir) =>
    connectorsOf(entry, name).map((c, i) => ({
      id: handleId(nodeId, dir, c, i),
      label: c.label,
      connectionType: c.connectionType,
    }));
  return { inputs: side('allowed_inputs', 'in'), outputs: side('allowed_outputs', 'out') };
}

export function paletteIndex(palette) {
  const index = new Map();
  for (const entry of palette || []) {
    if (entry && entry.type && !index.has(entry.type.toLowerCase()))
      index.set(entry.type.toLowerCase(), entry);
  }
  return index;
}

// The palette entry of a node: its data "blockType", else its type, ignoring case.
export function entryOf(index, node) {
  const key = firstNonEmpty(node && node.data && node.data.blockType, node && node.type).toLowerCase();
  return index.get(key) || null;
}

// The kind of the connection an edge leaving `source` through `sourceHandle` makes.
export function edgeKind(index, source, sourceHandle) {
  if (!source) return DEFAULT_CONNECTION;
  const found = handlesOf(source.id, entryOf(index, source)).outputs.find((h) => h.id === sourceHandle);
  return found ? found.connectionType : DEFAULT_CONNECTION;
}

// The name of a kind on an edge: the connector's label less its common ending.
export function kindLabel(index, source, sourceHandle) {
  if (!source) return '';
  const found = handlesOf(source.id, entryOf(index, source)).outputs.find((h) => h.id === sourceHandle);
  const label = found ? found.label : 'Default Connection';
  return label.replace(/\s+Connection$/i, '');
}

// The block name of a node: what its id follows.
export function nodeName(node) {
  return firstNonEmpty(node && node.data && node.data.name, node && node.id);
}

// `wanted`, or the first "wanted N" no node has yet (names compare ignoring case, as the
// import's clash check does).
export function uniqueName(wanted, nodes, except = null) {
  const taken = new Set(
    (nodes || []).filter((n) => n.id !== except).map((n) => nodeName(n).toLowerCase()),
  );
  const base = text(wanted) || 'Block';
  if (!taken.has(base.toLowerCase())) return base;
  for (let i = 2; ; i++) {
    const candidate = `${base} ${i}`;
    if (!taken.has(candidate.toLowerCase())) return candidate;
  }
}

// A new node of the palette entry at `position`, named after the kind. Its data has the
// keys a flow the service reads back gives every node, so that a new flow, saved, opened
// and saved again, is written the same both times.
export function newNode(entry, position, nodes) {
  const name = uniqueName(entry.label || entry.display_name || entry.type, nodes);
  const data = { blockType: entry.type, name, label: name, display_name: name, Name: name, Label: name, DisplayName: name };
  if (entry.description) data.description = entry.description;
  Object.assign(data, { tools: [], toolsPinned: false, toolSelectionPinned: false, tool_selection: { pinned: false, tools: [] } });
  return { id: name, type: entry.type, position: { x: position.x, y: position.y }, data };
}

// The handle id of `handle` when its node is renamed from `from` to `to`.
function movedHandle(handle, from, to) {
  if (typeof handle !== 'string') return handle;
  for (const dir of ['-out-', '-in-']) {
    if (handle.startsWith(from + dir)) return to + handle.slice(from.length);
  }
  return handle;
}

// Renames a block: its node id, the data names that carry the old name, the ends and
// handles of its edges. Answers the new nodes and edges; the same when nothing changes.
export function renameNode(nodes, edges, id, wanted) {
  const to = text(wanted);
  if (!to || to === id) return { nodes, edges, id };
  const nameKeys = ['name', 'label', 'display_name', 'Name', 'Label', 'DisplayName'];
  const renamed = nodes.map((n) => {
    if (n.id !== id) return n;
    const data = { ...n.data };
    for (const key of nameKeys) {
      if (key === 'name' || (key in data && (text(data[key]) === '' || text(data[key]) === id))) data[key] = to;
    }
    return { ...n, id: to, data };
  });
  const moved = edges.map((e) => {
    if (e.source !== id && e.target !== id) return e;
    const next = { ...e };
    if (e.source === id) {
      next.source = to;
      next.sourceHandle = movedHandle(e.sourceHandle, id, to);
    }
    if (e.target === id) {
      next.target = to;
      next.targetHandle = movedHandle(e.targetHandle, id, to);
    }
    return next;
  });
  return { nodes: renamed, edges: moved, id: to };
}

// The filter of an edge as the service reads it.
export function edgeFilter(edge) {
  const data = edge && edge.data && typeof edge.data === 'object' ? edge.data : {};
  return firstNonEmpty(edge && edge.label, edge && edge.Filter, data.filter, data.filterExpression);
}

// A copy of `edge` with `filter`, written in every place the service may read it from.
export function withFilter(edge, filter) {
  const f = text(filter);
  const data = { ...(edge.data || {}) };
  if (f) {
    data.filter = f;
    data.filterExpression = f;
  } else {
    delete data.filter;
    delete data.filterExpression;
  }
  const next = { ...edge, data };
  if (f) next.label = f;
  else delete next.label;
  delete next.Filter;
  return next;
}

// A new edge of a connection the person drew.
export function newEdge(connection, edges) {
  const taken = new Set(edges.map((e) => e.id));
  let n = edges.length + 1;
  while (taken.has(`conn-${n}`)) n++;
  return {
    id: `conn-${n}`,
    source: connection.source,
    target: connection.target,
    sourceHandle: connection.sourceHandle || '',
    targetHandle: connection.targetHandle || undefined,
    type: EDGE_TYPE,
    data: { edgeType: 'bezier' },
    animated: false,
    style: { stroke: DEFAULT_STROKE },
  };
}

// `incoming` edges with ids none of `existing` has (imported flows number theirs from 1).
export function freshEdgeIds(existing, incoming) {
  const taken = new Set(existing.map((e) => e.id));
  let n = existing.length + 1;
  return incoming.map((e) => {
    if (!taken.has(e.id)) {
      taken.add(e.id);
      return e;
    }
    while (taken.has(`conn-${n}`)) n++;
    taken.add(`conn-${n}`);
    return { ...e, id: `conn-${n}` };
  });
}

// The nodes as the service reads them: id, type, position and data, with the palette's
// connectors in data. The canvas's own keys (sizes, selection) stay home.
export function nodesForService(nodes, index) {
  return nodes.map((n) => {
    const entry = entryOf(index, n);
    const data = { ...(n.data || {}) };
    // The description the service gives a block without one, sent as the block's own: a
    // flow read back carries it in its data, and so writes the same file as the first time.
    if (!text(data.description))
      data.description = firstNonEmpty(data.prompt, `${firstNonEmpty(data.blockType, n.type).toLowerCase()} node`);
    if (entry) {
      data.allowedInputs = connectorsOf(entry, 'allowed_inputs');
      data.allowedOutputs = connectorsOf(entry, 'allowed_outputs');
    }
    return { id: n.id, type: n.type, position: { x: n.position.x, y: n.position.y }, data };
  });
}

// What the flow file would hold of the canvas and its settings, comparable as a text.
export function flowFingerprint(serviceNodes, serviceEdges, settings) {
  return JSON.stringify({ nodes: serviceNodes, edges: serviceEdges, settings });
}

const EDGE_KEYS = ['id', 'source', 'target', 'sourceHandle', 'targetHandle', 'label', 'type', 'data', 'animated', 'style'];

export function edgesForService(edges) {
  return edges.map((e) => {
    const out = {};
    for (const key of EDGE_KEYS) if (e[key] !== undefined) out[key] = e[key];
    return out;
  });
}

// The canvas of a payload from the service: nodes whose id is their block name, and edges
// that follow them. Ids and names already equal (every flow the Studio wrote) stay as
// they are; a node whose id differs is renamed to its name when that name is free.
export function canvasOfPayload(payload) {
  let nodes = ((payload && payload.nodes) || []).map((n) => ({
    id: text(n.id),
    type: n.type,
    position: { x: Number(n.position && n.position.x) || 0, y: Number(n.position && n.position.y) || 0 },
    data: n.data && typeof n.data === 'object' ? { ...n.data } : {},
  }));
  let edges = ((payload && payload.connections) || []).map((e) => ({ ...e, type: e.type || EDGE_TYPE }));
  for (const n of [...nodes]) {
    const name = text(n.data.name);
    if (name && name !== n.id && !nodes.some((o) => o.id === name)) {
      ({ nodes, edges } = renameNode(nodes, edges, n.id, name));
    }
  }
  return { nodes, edges };
}

// True when the flow came without a layout: several nodes, none placed.
export function lacksLayout(nodes) {
  return nodes.length > 1 && nodes.every((n) => !n.position || (n.position.x === 0 && n.position.y === 0));
}

// The palette entries whose name, label, type or description holds every word of `query`.
export function searchPalette(palette, query) {
  const words = text(query).toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return palette || [];
  return (palette || []).filter((entry) => {
    const hay = [entry.display_name, entry.label, entry.type, entry.description].map(text).join(' ').toLowerCase();
    return words.every((w) => hay.includes(w));
  });
}
