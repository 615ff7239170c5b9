// A layered layout, left to right, whose cost grows with the nodes and connections: for
// flows too large for ELK, which takes minutes and gigabytes on a thousand densely joined
// blocks while the page (and with it every window of the app) stands still. It follows
// ELK's look in the large: columns in the direction the messages flow, each node beside
// the nodes that send to it, separate parts of the flow packed side by side.
//
// `boxes` holds each node's size ({width, height}), `links` pairs of indexes into it (from,
// to); the answer is each node's top left corner, in whole numbers.

const NODE_GAP = 48;
const LAYER_GAP = 260;
const PART_GAP = 72;
const ASPECT = 1.6;
// Sweeps of the ordering that puts each node beside its neighbours.
const SWEEPS = 4;

function adjacency(count, links) {
  const out = Array.from({ length: count }, () => []);
  for (const [from, to] of links) if (from !== to) out[from].push(to);
  return out;
}

// The links that remain once every cycle is broken: a depth-first walk from the nodes
// nothing sends to drops each link back into the walk's own path.
function acyclic(out) {
  const count = out.length;
  const state = new Uint8Array(count); // 0 unseen, 1 on the path, 2 done
  const kept = Array.from({ length: count }, () => []);
  const hasSender = new Uint8Array(count);
  for (const targets of out) for (const t of targets) hasSender[t] = 1;
  const roots = [];
  for (let v = 0; v < count; v++) if (!hasSender[v]) roots.push(v);
  for (let v = 0; v < count; v++) if (hasSender[v]) roots.push(v);
  for (const root of roots) {
    if (state[root]) continue;
    const path = [root];
    const next = [0];
    state[root] = 1;
    while (path.length) {
      const v = path[path.length - 1];
      const i = next[next.length - 1];
      if (i === out[v].length) {
        state[v] = 2;
        path.pop();
        next.pop();
        continue;
      }
      next[next.length - 1] = i + 1;
      const w = out[v][i];
      if (state[w] === 1) continue;
      kept[v].push(w);
      if (state[w] === 0) {
        state[w] = 1;
        path.push(w);
        next.push(0);
      }
    }
  }
  return kept;
}

// Each node's column: one past the furthest of its senders (the longest path to it), and a
// node that nothing sends to just before the nearest of its receivers.
function layersOf(out, inn) {
  const count = out.length;
  const layer = new Int32Array(count);
  const waiting = Int32Array.from(inn, (senders) => senders.length);
  const queue = [];
  for (let v = 0; v < count; v++) if (waiting[v] === 0) queue.push(v);
  for (let head = 0; head < queue.length; head++) {
    const v = queue[head];
    for (const w of out[v]) {
      if (layer[w] < layer[v] + 1) layer[w] = layer[v] + 1;
      if (--waiting[w] === 0) queue.push(w);
    }
  }
  for (let v = 0; v < count; v++) {
    if (inn[v].length || !out[v].length) continue;
    let nearest = Infinity;
    for (const w of out[v]) nearest = Math.min(nearest, layer[w]);
    layer[v] = nearest - 1;
  }
  return layer;
}

// The connected parts of the flow, each a list of node indexes in their order.
function partsOf(out) {
  const count = out.length;
  const parent = Int32Array.from({ length: count }, (_, i) => i);
  const find = (v) => {
    while (parent[v] !== v) {
      parent[v] = parent[parent[v]];
      v = parent[v];
    }
    return v;
  };
  out.forEach((targets, v) => targets.forEach((w) => (parent[find(v)] = find(w))));
  const byRoot = new Map();
  for (let v = 0; v < count; v++) {
    const root = find(v);
    if (!byRoot.has(root)) byRoot.set(root, []);
    byRoot.get(root).push(v);
  }
  return [...byRoot.values()];
}

// Orders each column so that nodes sit near the nodes they are joined to: sweeps right by
// the mean place of each node's senders, then left by its receivers'.
function order(columns, layer, out, inn) {
  const rank = new Float64Array(layer.length);
  const place = () =>
    columns.forEach((column) => column.forEach((v, i) => (rank[v] = (i + 0.5) / column.length)));
  place();
  const sortBy = (column, neighbours) => {
    const key = new Map();
    for (const v of column) {
      const list = neighbours[v];
      if (!list.length) key.set(v, rank[v]);
      else key.set(v, list.reduce((sum, w) => sum + rank[w], 0) / list.length);
    }
    column.sort((a, b) => key.get(a) - key.get(b));
    column.forEach((v, i) => (rank[v] = (i + 0.5) / column.length));
  };
  for (let sweep = 0; sweep < SWEEPS; sweep++) {
    if (sweep % 2 === 0) for (let l = 1; l < columns.length; l++) sortBy(columns[l], inn);
    else for (let l = columns.length - 2; l >= 0; l--) sortBy(columns[l], out);
  }
}

// The places of one part's nodes, its top left corner at (0, 0), and the part's size.
function placePart(nodes, boxes, layer, out, inn, at) {
  const first = Math.min(...nodes.map((v) => layer[v]));
  const columns = [];
  for (const v of nodes) (columns[layer[v] - first] ||= []).push(v);
  for (let l = 0; l < columns.length; l++) columns[l] ||= [];
  order(columns, layer, out, inn);

  let x = 0;
  let top = Infinity;
  let bottom = -Infinity;
  const centre = new Float64Array(layer.length);
  for (const column of columns) {
    // Each node where the mean of its senders' centres would put it, then moved down past
    // the node above it; the column is shifted back by the mean of those moves.
    // A node nothing sends to wants no place of its own: it goes right below the one above.
    const y = [];
    let shift = 0;
    let moved = 0;
    column.forEach((v, i) => {
      const below = i === 0 ? -Infinity : y[i - 1] + boxes[column[i - 1]].height + NODE_GAP;
      const senders = inn[v];
      if (!senders.length) {
        y[i] = i === 0 ? 0 : below;
        return;
      }
      const wanted = senders.reduce((sum, w) => sum + centre[w], 0) / senders.length - boxes[v].height / 2;
      y[i] = Math.max(wanted, below);
      shift += y[i] - wanted;
      moved++;
    });
    shift = moved ? shift / moved : 0;
    let width = 0;
    column.forEach((v, i) => {
      const top_ = y[i] - shift;
      at[v] = { x, y: top_ };
      centre[v] = top_ + boxes[v].height / 2;
      top = Math.min(top, top_);
      bottom = Math.max(bottom, top_ + boxes[v].height);
      width = Math.max(width, boxes[v].width);
    });
    x += width + LAYER_GAP;
  }
  for (const v of nodes) at[v].y -= top;
  return { width: x - LAYER_GAP, height: bottom - top };
}

export function layered(boxes, links) {
  const count = boxes.length;
  const out = acyclic(adjacency(count, links));
  const inn = Array.from({ length: count }, () => []);
  out.forEach((targets, v) => targets.forEach((w) => inn[w].push(v)));
  const layer = layersOf(out, inn);
  const at = new Array(count);
  const parts = partsOf(out)
    .map((nodes) => ({ nodes, ...placePart(nodes, boxes, layer, out, inn, at) }))
    .sort((a, b) => b.nodes.length - a.nodes.length);

  // The parts in rows, largest first, the rows about ASPECT times as wide as they are tall.
  const area = parts.reduce((sum, p) => sum + (p.width + PART_GAP) * (p.height + PART_GAP), 0);
  const rowWidth = Math.max(Math.sqrt(area * ASPECT), ...parts.map((p) => p.width));
  let x = 0;
  let y = 0;
  let rowHeight = 0;
  for (const part of parts) {
    if (x > 0 && x + part.width > rowWidth) {
      x = 0;
      y += rowHeight + PART_GAP;
      rowHeight = 0;
    }
    for (const v of part.nodes) at[v] = { x: Math.round(at[v].x + x), y: Math.round(at[v].y + y) };
    x += part.width + PART_GAP;
    rowHeight = Math.max(rowHeight, part.height);
  }
  return at;
}
