// The part of a large canvas that is drawn. The canvas library draws every node once before
// it leaves out those outside the view, and thousands of blocks with a row per connector
// are more than the page's thread (which every window of the app shares) draws in seconds.
// So a large canvas is handed only the nodes whose box meets the view, widened by a quarter of a
// view on each side so that a short pan finds them drawn, the chosen ones, and every node joined to
// one of those, so that each node in view shows all its connections.

// The view in flow coordinates, widened, and a key that changes only when it has moved by an
// eighth of a view or zoomed by a tenth: the part is picked again only then.
export function viewArea({ x, y, zoom, width, height }) {
  const w = width / zoom;
  const h = height / zoom;
  const left = -x / zoom;
  const top = -y / zoom;
  const key = [Math.floor((8 * left) / w), Math.floor((8 * top) / h), Math.round(10 * Math.log(zoom))].join(':');
  return { key, left: left - w / 4, top: top - h / 4, right: left + 1.25 * w, bottom: top + 1.25 * h };
}

// `sizeOf(node)` gives a node's drawn size, or the size it will be drawn at.
export function drawnPart(nodes, edges, area, sizeOf) {
  const near = new Set();
  for (const n of nodes) {
    const { width, height } = sizeOf(n);
    const { x, y } = n.position;
    if (n.selected || (x < area.right && x + width > area.left && y < area.bottom && y + height > area.top))
      near.add(n.id);
  }
  const drawn = new Set(near);
  for (const e of edges) {
    if (near.has(e.source)) drawn.add(e.target);
    if (near.has(e.target)) drawn.add(e.source);
  }
  return {
    nodes: nodes.filter((n) => drawn.has(n.id)),
    edges: edges.filter((e) => drawn.has(e.source) && drawn.has(e.target)),
  };
}

// The box around every node, for fitting the whole of a large flow in the view.
export function boundsOf(nodes, sizeOf) {
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const n of nodes) {
    const { width, height } = sizeOf(n);
    left = Math.min(left, n.position.x);
    top = Math.min(top, n.position.y);
    right = Math.max(right, n.position.x + width);
    bottom = Math.max(bottom, n.position.y + height);
  }
  return { x: left, y: top, width: right - left, height: bottom - top };
}
